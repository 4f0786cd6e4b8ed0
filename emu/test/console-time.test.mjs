// The clock's time in both builds on the emulated board: what start-up puts
// on the bus and prints after a first power-up and after a power cut, the
// time command typed on UART0 and on the USB port, and lines that must be
// refused, typed at any moment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { bootClock, findImage, findKeepTimeImage, KEYS } from '../lib/index.mjs';

const IMAGES = { default: findImage(), 'keep-time': findKeepTimeImage() };
const KEPT = { year: 2031, month: 7, day: 9, hour: 4, minute: 5, second: 6 };

const pad = (n, w = 2) => String(n).padStart(w, '0');
const text = (t) => `${pad(t.year, 4)}-${pad(t.month)}-${pad(t.day)} ${pad(t.hour)}:${pad(t.minute)}:${pad(t.second)}`;
const hex = (b) => b.toString(16).padStart(2, '0');

/** The clock chip's transfers before the sensor's first one, as short texts. */
function startUpClockTransfers(board) {
  const out = [];
  for (const tx of board.i2c.transactions()) {
    if (tx.addr === 0x76) break;
    let s = '';
    for (const e of tx.events) {
      if (e.type === 'address') s += `${s ? ' ' : ''}${e.read ? 'R' : 'W'}${e.ack ? '' : ' nack'}`;
      if (e.type === 'write' || e.type === 'read') s += ` ${hex(e.byte)}`;
    }
    out.push(s);
  }
  return out;
}

/** Boots and runs start-up through the first reading line; returns the board. */
function startUp(image, opts = {}) {
  const board = opts.from ? opts.from.powerCut({ offMs: opts.offMs ?? 0 }) : bootClock({ image, ...opts });
  board.waitForConsole(/^humidity:|humidity:/, 3000, { since: 0 });
  return board;
}

/** The console lines from DEV_Module_Init OK up to the sensor's lines. */
function seedLines(board) {
  const lines = board.lines.map((l) => l.text);
  const at = lines.indexOf('DEV_Module_Init OK ');
  return lines.slice(at, at + 2);
}

/** Types a line and returns the next console line (the answer). */
function answer(board, line, { usb = false } = {}) {
  const since = board.lines.length;
  board.typeConsole(`${line}\r`, { usb });
  const m = board.waitForConsole(/.*/, 3000, { since });
  assert.equal(board.lines.length, since + 1, 'one answer line');
  return m[0];
}

function buildTime(board) {
  const w = board.ds3231.writesLog.filter((x) => x.reg <= 6).slice(0, 7);
  if (w.length < 7) return null;
  const v = (b) => (b >> 4) * 10 + (b & 0x0f);
  return { year: ((w[5].value & 0x80) ? 2000 : 1900) + v(w[6].value), month: v(w[5].value & 0x1f), day: v(w[4].value),
    hour: v(w[2].value), minute: v(w[1].value), second: v(w[0].value) };
}

test('start-up on the bus: the default build writes the build time and nothing else; the keep-time build reads the status first', (t) => {
  const seedWrite = (b) => {
    const built = buildTime(b);
    assert.ok(built, 'the build time was written');
    return `W 00 ${[...b.ds3231.writesLog.filter((x) => x.reg <= 6).slice(0, 7)].map((x) => hex(x.value)).join(' ')}`;
  };
  const cases = [
    { image: 'default', chip: 'first power-up', opts: {}, bus: (b) => [seedWrite(b)], status: 0x88 },
    { image: 'default', chip: 'kept its time', opts: { ds3231: { time: KEPT } }, bus: (b) => [seedWrite(b)], status: 0x08 },
    { image: 'keep-time', chip: 'first power-up', opts: {}, bus: (b) => ['W 0f R 88', seedWrite(b), 'W 0f 08'], status: 0x08 },
    { image: 'keep-time', chip: 'kept its time', opts: { ds3231: { time: KEPT } },
      bus: () => ['W 0f R 08', 'W 00 R 06 05 04 03 09 87 31'], status: 0x08 },
    { image: 'keep-time', chip: 'absent', opts: { ds3231: { absent: true } }, bus: () => ['W nack', 'W nack'], status: 0x88 },
  ];
  for (const c of cases) {
    const board = startUp(IMAGES[c.image], c.opts);
    const bus = startUpClockTransfers(board);
    t.diagnostic(`${c.image} build, chip ${c.chip}: ${bus.join(' | ')}`);
    assert.deepEqual(bus, c.bus(board), `${c.image}, ${c.chip}`);
    assert.equal(board.ds3231.status, c.status, `${c.image}, ${c.chip}: status register`);
    board.i2c.assertNoOverlap();
  }
});

test('console lines of both builds: first power-up, a power cut with the time kept, a time command', (t) => {
  for (const [name, image] of Object.entries(IMAGES)) {
    const first = startUp(image);
    const built = buildTime(first);
    const firstLines = seedLines(first);
    const set = answer(first, 'time 2031-07-09 04:05:06');
    assert.equal(set, 'time set: 2031-07-09 04:05:06');
    assert.equal(first.ds3231.status & 0x80, 0, 'the set clears OSF');
    first.runMs(500);
    const cut = startUp(image, { from: first, offMs: 10000 });
    const cutLines = seedLines(cut);
    const shown = answer(cut, 'time');
    t.diagnostic(`${name} build, first power-up: ${JSON.stringify(firstLines)}; then ${JSON.stringify(set)}`);
    t.diagnostic(`${name} build, after a 10 s power cut: ${JSON.stringify(cutLines)}; then 'time' answers ${JSON.stringify(shown)}`);
    if (name === 'default') {
      assert.equal(firstLines[1].startsWith('BME280'), true, 'no new line in the default build');
      assert.equal(cutLines[1].startsWith('BME280'), true);
      assert.equal(shown.slice(0, 'time: '.length + 13), `time: ${text(built).slice(0, 13)}`, 'the build time again');
    } else {
      assert.equal(firstLines[1], 'clock seeded from build time (oscillator had stopped)');
      const kept = cutLines[1].match(/^clock kept: (\d{4}-\d\d-\d\d \d\d:\d\d:(\d\d))$/);
      assert.ok(kept, cutLines[1]);
      // The chip ran on its cell through the cut: set at 04:05:06, about
      // 0.5 s of running and 10 s of power cut before start-up read it.
      assert.ok(kept[1] >= '2031-07-09 04:05:16' && kept[1] <= '2031-07-09 04:05:18', kept[1]);
      assert.match(shown, /^time: 2031-07-09 04:05:1\d$/);
    }
    cut.i2c.assertNoOverlap();
  }
});

test('every refused line gets one answer and puts nothing on the clock chip', () => {
  const board = startUp(IMAGES.default);
  const cases = [
    ['time 2024-02-30 10:00:00', 'time: no such date or time'],
    ['time 2023-02-29 00:00:00', 'time: no such date or time'],
    ['time 2024-01-01 24:00:00', 'time: no such date or time'],
    ['time 1899-12-31 23:59:59', 'time: the clock chip holds the years 1900 to 2099 only'],
    ['time 2100-01-01 00:00:00', 'time: the clock chip holds the years 1900 to 2099 only'],
    ['time 2024-1-1 0:0:0', 'time: give the time as time YYYY-MM-DD HH:MM:SS'],
    ['Time', 'console: unknown command (try: time, or time YYYY-MM-DD HH:MM:SS)'],
    [`time ${'9'.repeat(300)}`, 'console: line too long (at most 48 characters)'],
    ['time\x1b[A', 'console: line refused: only printable ASCII is taken'],
    ['t\u00e9me', 'console: line refused: only printable ASCII is taken'],
  ];
  const writes = board.ds3231.writesLog.length;
  for (const [line, expected] of cases) assert.equal(answer(board, line), expected, JSON.stringify(line));
  assert.equal(board.ds3231.writesLog.length, writes, 'no register written');
  assert.equal(board.uartRx.stats.overruns, 0, 'the receiver kept up with 300 bytes in a row');
  board.i2c.assertNoOverlap();
});

test('a line typed during a key hold and lines on the USB port are answered between pages', () => {
  const board = startUp(IMAGES.default, { usb: true });
  board.runMs(300);
  // The loop stands still while the mode key is held: the line waits.
  board.press(KEYS.mode);
  board.runMs(50);
  const since = board.lines.length;
  board.typeConsole('time 2030-01-02 03:04:05\r');
  board.runMs(200);
  assert.equal(board.lines.length, since, 'answered while the key was held');
  board.release(KEYS.mode);
  const releasedUs = board.timeUs;
  board.waitForConsole(/^time set: 2030-01-02 03:04:0\d$/, 3000, { since });
  assert.ok(board.lines.at(-1).timeUs > releasedUs);
  // Typed on the USB terminal, answered on both consoles.
  // (The mode key left the environment page on, which prints lines of its own.)
  const usbSince = board.usbLines.length;
  board.typeConsole('time\r', { usb: true });
  board.waitForConsole(/^time: 2030-01-02 03:04:\d\d$/, 3000);
  // Whole lines leave USB at once: the environment page's next line may be
  // there already, so the answer is looked for among the new lines.
  const answered = () => board.usbLines.slice(usbSince).some((l) => /^time: 2030-01-02 03:04:\d\d$/.test(l.text));
  assert.ok(board.runUntil(answered, 1000), `USB got ${JSON.stringify(board.usbLines.slice(usbSince).map((l) => l.text))}`);
  board.i2c.assertNoOverlap();
});

test('lines pasted faster than the loop takes them: four are answered, the rest reported once as lost', () => {
  const board = startUp(IMAGES.default);
  board.runMs(200);
  // While a key is held the loop stands still: nothing is taken.
  board.press(KEYS.left);
  board.runMs(20);
  const since = board.lines.length;
  board.typeConsole('time\r'.repeat(7));
  board.runMs(100);
  assert.equal(board.lines.length, since);
  board.release(KEYS.left);
  board.runUntil(() => board.lines.length >= since + 5, 2000);
  board.runMs(300);
  const answers = board.lines.slice(since).map((l) => l.text);
  assert.equal(answers.length, 5, answers.join('\n'));
  for (const a of answers.slice(0, 4)) assert.match(a, /^time: \d{4}-/);
  assert.equal(answers[4], 'console: lines lost: they came faster than the clock reads them');
  assert.equal(board.uartRx.stats.overruns, 0);
  board.i2c.assertNoOverlap();
});

test('with nothing on the RX line at power-up the first line typed later is still answered', () => {
  // The pad's pull decides what the line reads until a terminal drives it: a
  // low line is a break, which would refuse the first line typed.
  const board = startUp(IMAGES.default);
  assert.equal(board.gpio(1).pullUp, true, 'GPIO 1 idles high');
  board.runMs(200);
  assert.match(answer(board, 'time'), /^time: \d{4}-/);
  assert.equal(board.uartRx.stats.lost, 0);
});

test('the image information says which way the image was built', () => {
  const binOf = (elf) => readFileSync(elf.replace(/\.elf$/, '.bin')).toString('latin1');
  assert.ok(binOf(IMAGES.default).includes('clock: build time written at every start'));
  assert.ok(!binOf(IMAGES.default).includes("clock: keeps the chip's time"));
  assert.ok(binOf(IMAGES['keep-time']).includes("clock: keeps the chip's time unless it was lost"));
});
