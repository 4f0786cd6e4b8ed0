// A seeded storm of key presses over the emulated clock for a given stretch
// of emulated time, with every page the firmware draws checked as it
// completes. Shared by the soak command (emu/soak.mjs) and the short soak of
// the end-to-end tests.
//
// Checked on every page: a clock page shows exactly the digits and labels of
// the one reading it made (as a time or a date page, the one the mode in
// force asks for); an environment page shows the date and time of its
// reading exactly, and the same four sensor panels as every other one (the
// sensor's readings do not change). Checked after every release: the mode
// the key table gives (read from the firmware's RAM) and every hold count
// back at zero. Throughout: no two I2C transactions overlap, nothing is sent
// with select code 6 or 7, no panel traffic while the display is stopped,
// the heap does not grow after start-up. The main stack is painted after
// start-up and its high-water mark read at the end.
import {
  TIME_LABELS, DATE_LABELS, decodeTime, timeDigits, dateDigits, pageShown, watchClockReads,
  lastDisplayOnUs, symbolAddress,
} from './clock-glyphs.mjs';
import { fieldPanel } from './ascii-glyphs.mjs';
import { bootClock, KEYS } from '../lib/index.mjs';

const MODE_IDLE = 0, MODE_TIME = 1, MODE_DATE = 2, MODE_ENVIRONMENT = 0x80;
const STACK_PAINT = 0x50a7c0de;

/** xorshift32: the same seed gives the same storm. */
function generator(seed) {
  let s = (seed >>> 0) || 0x9e3779b9;
  const next = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return s / 2 ** 32;
  };
  return { next, pick: (list) => list[Math.floor(next() * list.length)], range: (a, b) => a + next() * (b - a) };
}

/** The key table: the mode after a release that acted. */
function modeAfter(mode, key, long) {
  if (key === KEYS.left) return MODE_DATE;
  if (key === KEYS.right) return mode === MODE_IDLE || mode === MODE_TIME ? mode + 1 : MODE_TIME;
  return long ? MODE_IDLE : MODE_ENVIRONMENT;
}

const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

export function runSoak({ image, minutes, seed = 1, log = () => {}, translate = true }) {
  const rnd = generator(seed);
  const board = bootClock({ image, translate });
  const sym = (name) => {
    const a = symbolAddress(image, name);
    if (a === null) throw new Error(`no symbol ${name} in ${image}`);
    return a;
  };
  const addr = {
    mode: sym('Run_mode'), left: sym('left_Press_Time'), right: sym('right_Press_Time'),
    modeCount: sym('mode_Press_Time'), heapTop: sym('_ZN12_GLOBAL__N_18heap_topE'),
    heapStart: sym('__heap_start'), stackTop: sym('__stack_top'), stackLimit: sym('__stack_limit'),
  };
  const rp = board.rp2040;
  const ramMode = () => rp.readUint8(addr.mode);
  const counts = () => [rp.readUint32(addr.left), rp.readUint32(addr.right), rp.readUint32(addr.modeCount)];

  const failures = [];
  const fail = (text) => {
    if (failures.length < 20) failures.push(`${(board.timeMs / 1000).toFixed(3)} s: ${text}`);
  };

  // Page bookkeeping: each clock read with the mode in force when it ended,
  // and whether a sensor read came just before it (the environment page).
  const reads = watchClockReads(board);
  let sensorReadSinceClock = false;
  const readInfo = [];
  board.i2c.onEvent((e) => {
    if (e.type === 'address' && e.addr === 0x76 && e.read) sensorReadSinceClock = true;
    if (e.type === 'stop' && reads.length > readInfo.length) {
      // The start-up reading comes before the first page, always a time page.
      readInfo.push({ env: sensorReadSinceClock && readInfo.length > 0, mode: ramMode(), keyEvents: keyEventCount });
      sensorReadSinceClock = false;
    }
  });
  let keyEventCount = 0;

  const stats = { skipped: 0, time: 0, date: 0, env: 0, idleChecks: 0, presses: 0, acted: 0, long: 0, taps: 0, together: 0 };
  let envGolden = null;
  let checked = 0; // reads whose page has been checked

  function checkPages() {
    const end5 = lastDisplayOnUs(board.panels[5]);
    while (checked < reads.length) {
      const r = reads[checked];
      const next = reads[checked + 1];
      // A page is on show from panel 5's display-on after its read until the
      // next page's read; once that has come, the panels may be half
      // overdrawn and the page goes unchecked (counted).
      if (next) {
        checked++;
        stats.skipped++;
        continue;
      }
      if (!(end5 > r.endUs)) break;
      const info = readInfo[checked];
      const t = decodeTime(r.bytes);
      const steady = checked > 0 && readInfo[checked - 1] && info.keyEvents === readInfo[checked - 1].keyEvents;
      if (info.env) {
        stats.env++;
        const p4 = fieldPanel('DATE', ['year', 'month', 'day'], [t.year, t.month, t.day]);
        const p5 = fieldPanel('TIME', ['hour', 'min', 'sec'], [t.hour, t.minute, t.second]);
        if (mismatchCount(board.panels[4], p4) !== 0) fail(`environment page: panel 4 does not show ${t.year}-${t.month}-${t.day}`);
        if (mismatchCount(board.panels[5], p5) !== 0) fail(`environment page: panel 5 does not show ${t.hour}:${t.minute}:${t.second}`);
        const sensorPanels = [0, 1, 2, 3].map((i) => visible(board.panels[i]));
        if (!envGolden) envGolden = sensorPanels;
        else if (!sensorPanels.every((p, i) => same(p, envGolden[i]))) fail('environment page: the sensor panels changed');
        if (steady && info.mode !== MODE_ENVIRONMENT) fail(`environment page drawn in mode ${info.mode}`);
      } else {
        const asTime = same(pageShown(board, TIME_LABELS), timeDigits(t));
        const asDate = same(pageShown(board, DATE_LABELS), dateDigits(t));
        if (asTime) stats.time++;
        if (asDate) stats.date++;
        if (!asTime && !asDate) fail(`clock page does not show its reading ${JSON.stringify(t)}`);
        if (steady && asTime && info.mode !== MODE_TIME) fail(`time page drawn in mode ${info.mode}`);
        if (steady && asDate && info.mode !== MODE_DATE) fail(`date page drawn in mode ${info.mode}`);
      }
      checked++;
    }
  }

  function visible(panel) {
    const px = new Array(135 * 240);
    for (let y = 0; y < 240; y++) for (let x = 0; x < 135; x++) px[y * 135 + x] = panel.pixel(x, y);
    return px;
  }
  function mismatchCount(panel, frame) {
    let n = 0;
    for (let y = 0; y < 240; y++) for (let x = 0; x < 135; x++) if (panel.pixel(x, y) !== frame[y * 135 + x]) n++;
    return n;
  }

  // Runs `ms` of emulated time, checking pages as they complete; in the
  // stopped display (idle) no panel may take a byte.
  function run(ms) {
    const until = board.timeMs + ms;
    while (board.timeMs < until - 1e-6 && !board.halted) {
      // Stopped once the page under way when the mode went idle has ended.
      const idle = ramMode() === MODE_IDLE &&
        (lastDisplayOnUs(board.panels[5]) > idleSinceUs || board.timeUs - idleSinceUs > 250000);
      const bytesBefore = board.spiStats.bytes;
      // Until a page not yet checked has completed.
      board.runUntil(() => reads.length > checked && lastDisplayOnUs(board.panels[5]) > reads.at(-1).endUs,
        Math.min(200, until - board.timeMs));
      if (idle && ramMode() === MODE_IDLE && board.spiStats.bytes !== bytesBefore) {
        fail('panel traffic while the display is stopped');
      }
      if (idle) stats.idleChecks++;
      checkPages();
    }
  }

  let keysDown = 0;
  function press(key, opts) { keysDown++; keyEventCount++; board.press(key, opts); }
  function release(key, opts) { keysDown--; keyEventCount++; board.release(key, opts); }
  // Run on until the released key has settled and the firmware has judged it.
  const settle = (key) => run(board.releaseSettleMs(key));

  let idleSinceUs = Infinity;
  function expectAfterRelease(expected, what) {
    const got = ramMode();
    if (got === MODE_IDLE && idleSinceUs === Infinity) idleSinceUs = board.timeUs;
    if (got !== MODE_IDLE) idleSinceUs = Infinity;
    if (got !== expected) fail(`${what}: mode ${got}, the key table gives ${expected}`);
    if (keysDown === 0 && counts().some((c) => c !== 0)) fail(`${what}: hold counts ${counts()} after the release`);
  }

  // Start-up, the first page, then the stack painted below the current SP.
  board.runUntil(() => reads.length > 0 && lastDisplayOnUs(board.panels[5]) > reads[0].endUs, 5000);
  checkPages();
  const sp = rp.core.SP >>> 0;
  for (let a = addr.stackLimit; a < sp - 64; a += 4) rp.writeUint32(a, STACK_PAINT);
  const heapAtStart = rp.readUint32(addr.heapTop);
  let heapMax = heapAtStart;

  const endMs = board.timeMs + minutes * 60000;
  let expected = ramMode();
  let lastReport = board.timeMs;
  while (board.timeMs < endMs && !board.halted && failures.length === 0) {
    run(rnd.range(30, 1500));
    const kind = rnd.next();
    if (kind < 0.05) {
      // Two keys at once, released in either order.
      const [a, b] = [rnd.pick([KEYS.left, KEYS.right, KEYS.mode]), rnd.pick([KEYS.left, KEYS.right])];
      if (a === b) continue;
      stats.together++;
      press(a);
      run(rnd.range(2, 20));
      press(b);
      run(rnd.range(2, 60));
      const order = rnd.next() < 0.5 ? [a, b] : [b, a];
      for (const k of order) {
        release(k);
        settle(k);
        expected = modeAfter(expected, k, false);
        stats.presses++;
        stats.acted++;
      }
      expectAfterRelease(expected, `keys ${a} and ${b} together`);
    } else if (kind < 0.15) {
      // A tap too short to act: fewer than 1000 deliveries (clean edges: a
      // bounce would add its own closed stretches).
      const key = rnd.pick([KEYS.left, KEYS.right, KEYS.mode]);
      stats.taps++;
      stats.presses++;
      press(key, { bounce: false });
      run(rnd.range(0.05, 0.6));
      release(key, { bounce: false });
      settle(key);
      expectAfterRelease(expected, `tap of ${key}`);
    } else if (kind < 0.17) {
      // A very long hold of the mode key: the display stops.
      stats.long++;
      stats.presses++;
      press(KEYS.mode);
      run(rnd.range(2000, 2400));
      release(KEYS.mode);
      settle(KEYS.mode);
      expected = modeAfter(expected, KEYS.mode, true);
      stats.acted++;
      expectAfterRelease(expected, 'long hold of the mode key');
    } else {
      const key = rnd.pick([KEYS.left, KEYS.right, KEYS.right, KEYS.mode]);
      stats.presses++;
      press(key);
      run(rnd.range(5, key === KEYS.mode ? 900 : 300));
      release(key);
      settle(key);
      expected = modeAfter(expected, key, false);
      stats.acted++;
      expectAfterRelease(expected, `press of ${key}`);
    }
    heapMax = Math.max(heapMax, rp.readUint32(addr.heapTop));
    if (heapMax !== heapAtStart) fail(`heap grew from ${heapAtStart - addr.heapStart} to ${heapMax - addr.heapStart} bytes`);
    if (board.timeMs - lastReport >= 60000) {
      lastReport = board.timeMs;
      log(`soak: ${(board.timeMs / 60000).toFixed(1)} emulated min, ${checked} pages checked, ${stats.presses} presses`);
    }
  }
  run(400);
  try { board.i2c.assertNoOverlap(); } catch (e) { fail(`I2C: ${e.message}`); }
  if (board.spiStats.unselected !== 0) fail(`${board.spiStats.unselected} bytes sent with select code 6 or 7`);
  if (board.halted) fail(`the board halted: ${JSON.stringify(board.halted)}`);

  let lowest = sp;
  for (let a = addr.stackLimit; a < sp - 64; a += 4) {
    if (rp.readUint32(a) !== STACK_PAINT) { lowest = a; break; }
  }
  return {
    failures,
    emulatedMs: board.timeMs,
    pagesChecked: checked - stats.skipped,
    stats,
    stackHighWater: addr.stackTop - lowest,
    stackSize: addr.stackTop - addr.stackLimit,
    stackAtPaint: addr.stackTop - sp,
    heapUsed: heapAtStart - addr.heapStart,
    heapGrowth: heapMax - heapAtStart,
  };
}
