// Runs the emulated clock board in a Web Worker, off the page's thread: the
// same board and device models as the node tests and the CLI (emu/lib).
// Emulated time follows the wall clock (never ahead of it); when the host is
// too slow, the board runs as fast as it can and the page shows the ratio
// and how far the board is behind the wall clock.
//
// The board runs in short slices; between them the worker takes the page's
// messages, so a key reaches the board within one slice. A slice that ends
// behind the wall clock goes on at once (a message to itself: no timer
// clamp); one that has caught up sleeps until there is emulated time to run.
//
// Messages from the page: boot {bytes, name}, key {gpio, down}, rtc {time},
// sensor {temperature, humidity, pressure}, fitted {device, fitted}, reset,
// powerCut {offMs}, type {text}, pause {paused}, flatOut {on},
// measure {ms, id, press, release}.
// Messages to the page: booted, refused, console, frame, status, measured.
import { bootClock } from '../lib/board.mjs';
import { VISIBLE_WIDTH, VISIBLE_HEIGHT, glassRgb565 } from '../lib/st7789.mjs';
import { rgb565ToRgb888 } from '../lib/rgb565.mjs';
import { checkBootBlock } from '../lib/loader.mjs';
import { compensate } from '../lib/bme280.mjs';
import { adcFor } from './readings.mjs';

const SLICE_WALL_MS = 8; // run at most this long before looking at messages
const CHUNK_EMU_MS = 1; // emulated time per run call inside a slice
const MIN_RUN_MS = 1; // less emulated time than this to run: caught up, sleep
const FRAME_EVERY_MS = 16; // post changed panels at most this often
const STATUS_EVERY_MS = 250;
const MAX_LAG_MS = 200; // behind the wall clock by more: give up catching up

// Stored RGB565 -> RGBA as the glass shows it (`glassRgb565`), once for
// all 65536 values in each of the four states of inversion and BGR order.
const GLASS = [0, 1, 2, 3].map((state) => {
  const inverted = (state & 1) !== 0, bgr = (state & 2) !== 0;
  const table = new Uint32Array(65536);
  for (let stored = 0; stored < 65536; stored++) {
    const [r, g, b] = rgb565ToRgb888(glassRgb565(stored, inverted, bgr));
    table[stored] = (0xff << 24) | (b << 16) | (g << 8) | r; // little-endian bytes R, G, B, A
  }
  return table;
});
const BLACK = GLASS[1][0];

const query = new URLSearchParams(self.location.search);
// Hot code runs translated unless the page was opened with ?translate=0;
// ?hot-runs=N turns the translator's hot tier on (regions of blocks that run
// N times within its window).
const hotRuns = Number(query.get('hot-runs')) > 0 ? Number(query.get('hot-runs')) : 0;
const translate = query.get('translate') === '0' ? false : hotRuns > 0 ? { hotRuns } : true;
// ?repeat=0 executes every delivery of a held key's interrupt (they are
// otherwise advanced many at a time where they repeat, with the same results).
const repeat = query.get('repeat') !== '0';
// For tests of the lag shown: ?throttle=F keeps the board at or below F x
// real time (it waits after each run), as a host that slow would.
const throttle = Number(query.get('throttle')) > 0 ? Number(query.get('throttle')) : null;
// ?paused=1 boots the board but runs nothing until the page says so (the benchmark).
const startPaused = query.get('paused') === '1';

let board = null;
let image = null; // {bytes, name}
let paused = startPaused;
let flatOut = false;
let anchor = null; // {wall, emu}: emulated ms that match a wall time
// The last moment the board had caught up with the wall clock: the wall time
// passed since then, less the emulated time run, is how far it is behind.
let onTime = null; // {wall, emu}
let pendingRtc = null; // a time to set once start-up has written the build time
let sensor = null; // the readings asked for, kept across a reset
const fitted = { ds3231: true, bme280: true };
let consoleOut = '';
// gpio -> {emu: emulated ms, wall: page time, workerWall: this worker's time} when pressed; `up` once the page let go
const held = new Map();
let lastFrame = 0;
let lastStatus = 0;
let signatures = [];
const speedSamples = [];

const post = (msg, transfer) => self.postMessage(msg, transfer || []);
const keyLog = []; // {gpio, pressMs, releaseMs}: when each key went down and up on the board (emulated)

// The clock chip's time registers as the latest whole clock read took them
// (7 bytes from register 0, as they went over the wire): the page a stopped
// display keeps was drawn from them.
let clockRead = null;
function watchClockReads(b) {
  let cur = null;
  b.i2c.onEvent((e) => {
    if (e.type === 'start') cur = { pointer: null, reading: false, bytes: [] };
    else if (!cur) return;
    else if (e.type === 'address') {
      if (e.addr !== 0x68 || !e.ack) cur = null;
      else cur.reading = e.read;
    } else if (e.type === 'write' && !cur.reading && cur.pointer === null) cur.pointer = e.byte;
    else if (e.type === 'read' && cur.reading) cur.bytes.push(e.byte);
    else if (e.type === 'stop') {
      if (cur.pointer === 0 && cur.bytes.length === 7 && board === b) clockRead = cur.bytes;
      cur = null;
    }
  });
}

function describeRefusal(err, bytes) {
  const text = String(err && err.message ? err.message : err);
  const isElf = bytes.length >= 4 && bytes[0] === 0x7f && bytes[1] === 0x45 && bytes[2] === 0x4c && bytes[3] === 0x46;
  const isUf2 = bytes.length >= 4 && bytes[0] === 0x55 && bytes[1] === 0x46 && bytes[2] === 0x32 && bytes[3] === 0x0a;
  if (/CRC/.test(text)) {
    if (!isElf && !isUf2) {
      return 'not an RP2040 image: it is neither an ELF nor a UF2 file, and as a raw flash image its first ' +
        '256 bytes are no boot block (their CRC check fails)';
    }
    return `its boot block fails the CRC check, so the boot ROM would not run it (${text})`;
  }
  // A block that passes the CRC but leaves the flash unreadable, or never hands over.
  if (/^the boot block did not/.test(text)) return text;
  return `not an RP2040 image: ${text}`;
}

function boot(bytes, name, { carryClock = false, offMs = 0 } = {}) {
  const ds3231 = { absent: !fitted.ds3231 };
  // The chip keeps its registers and its time on its backup cell.
  if (carryClock && board) Object.assign(ds3231, { battery: board.ds3231.battery(), offMs });
  const bme280 = { absent: !fitted.bme280 };
  if (sensor) bme280.adc = adcFor(sensor);
  let next;
  try {
    next = bootClock({ image: bytes, ds3231, bme280, translate, repeat, echo: (ch) => { consoleOut += ch; } });
  } catch (err) {
    post({ type: 'refused', name, message: `${name} refused: ${describeRefusal(err, bytes)}` });
    return false;
  }
  if (board) consoleOut += '\n';
  board = next;
  clockRead = null;
  watchClockReads(board);
  image = { bytes, name };
  held.clear();
  signatures = [];
  anchor = null;
  onTime = null;
  speedSamples.length = 0;
  const check = checkBootBlock(board.rp2040.flash);
  const r = compensate(board.bme280.adc, board.bme280.calib);
  post({ type: 'booted', name, format: board.image.format, bytes: board.image.bytes,
    crc: check.computed.toString(16).padStart(8, '0'),
    sensor: { temperature: r.temperature, humidity: r.humidity, pressure: r.pressure } });
  return true;
}

function clockSeeded() {
  // Start-up writes the build time into registers 0-6 in one burst.
  return board.ds3231.writesLog.some((w) => w.reg === 6);
}

function applyPendingRtc() {
  // An image that keeps the chip's time may write none: its "clock kept"
  // line says start-up is past the seed.
  if (pendingRtc && (clockSeeded() || board.lines.some((l) => l.text.startsWith('clock kept: ')))) {
    board.ds3231.setTime(pendingRtc);
    pendingRtc = null;
  }
}

function panelPixels(panel) {
  const out = new Uint32Array(VISIBLE_WIDTH * VISIBLE_HEIGHT);
  if (!panel.showing) return out.fill(BLACK);
  const glass = GLASS[(panel.inverted ? 1 : 0) | (panel.madctl & 0x08 ? 2 : 0)];
  const stored = panel.visible();
  for (let i = 0; i < stored.length; i++) out[i] = glass[stored[i]];
  return out;
}

function panelSignature(p) {
  return `${p.ramBytes}/${p.dataBytes}/${p.showing}/${p.inverted}/${p.madctl}`;
}

function postFrames(force = false) {
  const panels = [];
  const transfer = [];
  board.panels.forEach((p, i) => {
    const sig = panelSignature(p);
    if (!force && signatures[i] === sig) return;
    signatures[i] = sig;
    const pixels = panelPixels(p);
    panels.push({ index: i, pixels });
    transfer.push(pixels.buffer);
  });
  if (panels.length) post({ type: 'frame', panels, timeMs: board.timeMs }, transfer);
}

function postConsole() {
  if (!consoleOut) return;
  post({ type: 'console', text: consoleOut });
  consoleOut = '';
}

function speed() {
  if (speedSamples.length < 2) return null;
  const a = speedSamples[0], b = speedSamples[speedSamples.length - 1];
  if (b.wall - a.wall < 100) return null;
  return { ratio: (b.emu - a.emu) / (b.wall - a.wall), mhz: (b.cycles - a.cycles) / (b.wall - a.wall) / 1e3 };
}

/** How far (ms) emulated time is behind the wall clock; null when nothing paces it. */
function behindMs(now = performance.now()) {
  if (!onTime || paused || flatOut || !board || board.halted) return null;
  return Math.max(0, now - onTime.wall - (board.timeMs - onTime.emu));
}

function postStatus() {
  const now = performance.now();
  const t = board.ds3231.getTime();
  const keys = {};
  for (const [gpio, since] of held) keys[gpio] = board.timeMs - since.emu;
  post({
    type: 'status', name: image.name, timeMs: board.timeMs, paused, flatOut, speed: speed(), behindMs: behindMs(now),
    clockRead,
    rtc: t, rtcPending: pendingRtc, fitted: { ...fitted }, halted: board.halted, keys,
    frames: board.panels.map((p) => p.ramWrites), wall: now, keyLog: keyLog.slice(-10),
    instructions: board.instructions, translated: board.translatedInstructions,
  });
}

/** Runs the board for `ms` emulated; with ?throttle, no faster than that share of real time. */
function run(ms) {
  if (throttle === null) { board.runMs(ms); return; }
  const until = performance.now() + ms / throttle;
  board.runMs(ms);
  while (performance.now() < until) { /* a slower host */ }
}

// Slices follow each other through a message to the worker itself: a timer
// set again and again from its own callback is clamped to 4 ms or more.
const nextSlice = new MessageChannel();
nextSlice.port1.onmessage = () => tick();
let sleeping = null; // the timer of a caught-up board, if it sleeps

/** Runs one slice, posts what changed and schedules the next. */
function tick() {
  sleeping = null;
  if (!board) return;
  const start = performance.now();
  let caughtUp = true;
  let wakeInMs = 0;
  if (!paused && !board.halted) {
    if (!anchor) anchor = onTime = { wall: start, emu: board.timeMs };
    let now = start;
    caughtUp = false;
    while (now - start < SLICE_WALL_MS) {
      let target = flatOut ? Infinity : anchor.emu + (now - anchor.wall);
      if (target - board.timeMs > MAX_LAG_MS) {
        // The host is slower than real time: run flat out, never bank the
        // debt (onTime keeps it, for the page to show).
        anchor = { wall: now, emu: board.timeMs };
        target = Infinity;
      }
      // While a key is down on the page, the board runs no further than the
      // press's own emulated time plus the wall time since: a board that was
      // behind at the press and caught up during the hold would otherwise
      // pass the moment the release is due before the page sends it, and
      // hold the key longer than the page did.
      const paced = target;
      if (!flatOut) {
        for (const h of held.values()) if (!h.up) target = Math.min(target, h.emu + (now - h.workerWall));
      }
      if (target - board.timeMs < MIN_RUN_MS) {
        // Level with the wall clock (or held back by a key): sleep until a
        // step of emulated time is due. Held back, it is still behind.
        caughtUp = true;
        if (paced - board.timeMs < MIN_RUN_MS) onTime = { wall: now, emu: board.timeMs };
        wakeInMs = MIN_RUN_MS - (target - board.timeMs);
        break;
      }
      run(Math.min(CHUNK_EMU_MS, target - board.timeMs));
      applyPendingRtc();
      if (board.halted) { caughtUp = true; break; }
      now = performance.now();
    }
  }
  const now = performance.now();
  speedSamples.push({ wall: now, emu: board.timeMs, cycles: board.cycles });
  while (speedSamples.length > 2 && now - speedSamples[0].wall > 2000) speedSamples.shift();
  postConsole();
  if (now - lastFrame >= FRAME_EVERY_MS) { lastFrame = now; postFrames(); }
  if (now - lastStatus >= STATUS_EVERY_MS) { lastStatus = now; postStatus(); }
  schedule(caughtUp ? (paused || board.halted ? 50 : Math.max(1, wakeInMs)) : 0);
}

/** The next slice in `ms` (0: at once, after the messages that wait). */
function schedule(ms) {
  if (ms > 0) sleeping = setTimeout(tick, ms);
  else nextSlice.port2.postMessage(null);
}

/** A message that changes what the board should do ends the sleep. */
function wake() {
  if (sleeping === null) return;
  clearTimeout(sleeping);
  sleeping = null;
  schedule(0);
}

/**
 * Runs `ms` of emulated time flat out and reports how long it took (the
 * speed benchmark). Key `press` goes down before the run and key `release`
 * up after it; `hold` is both.
 */
function measure({ ms, id, hold = 0, press = hold, release = hold }) {
  const w0 = performance.now(), e0 = board.timeMs, c0 = board.cycles, a0 = board.activeCycles, i0 = board.instructions;
  if (press) board.press(press);
  board.runMs(ms);
  if (release) board.release(release);
  const wallMs = performance.now() - w0;
  post({ type: 'measured', id, emulatedMs: board.timeMs - e0, wallMs, cycles: board.cycles - c0,
    activeCycles: board.activeCycles - a0, instructions: board.instructions - i0, translate: translate !== false });
  anchor = null;
}

const handlers = {
  boot({ bytes, name }) {
    const started = !board;
    if (boot(new Uint8Array(bytes), name) && started) tick();
  },
  key({ gpio, down, wall }) {
    if (!board) return;
    if (down) {
      if (held.has(gpio)) return;
      board.press(gpio);
      const entry = { gpio, pressMs: board.timeMs, releaseMs: null };
      keyLog.push(entry);
      if (keyLog.length > 100) keyLog.shift();
      held.set(gpio, { emu: board.timeMs, wall, entry, workerWall: performance.now(), up: false });
    } else {
      const since = held.get(gpio);
      if (!since || since.up) return;
      since.up = true;
      // A key stays down for as long in emulated time as it was held on the
      // page, however fast the emulator runs: a short click still registers
      // and a long hold is still long.
      const releaseAt = since.emu + Math.max(0, wall - since.wall);
      const b = board;
      const release = () => {
        if (board !== b || held.get(gpio) !== since) return;
        b.release(gpio);
        since.entry.releaseMs = b.timeMs;
        held.delete(gpio);
        postStatus();
      };
      if (board.timeMs >= releaseAt) release();
      else board.timers.schedule((releaseAt - board.timeMs) * 1e6, release);
    }
    postStatus();
    wake();
  },
  rtc({ time }) {
    pendingRtc = time;
    if (board) applyPendingRtc();
    postStatus();
  },
  sensor(readings) {
    sensor = readings;
    if (board) board.bme280.setAdc(adcFor(readings, board.bme280.calib));
  },
  fitted({ device, fitted: on }) {
    fitted[device] = on;
    if (board) board[device].absent = !on;
    postStatus();
  },
  reset() {
    if (image) boot(image.bytes, image.name, { carryClock: true });
  },
  powerCut({ offMs }) {
    if (image) boot(image.bytes, image.name, { carryClock: true, offMs });
  },
  type({ text }) {
    // As a terminal sends it: UTF-8.
    if (board) { board.typeConsole(new TextEncoder().encode(text)); wake(); }
  },
  pause({ paused: p }) {
    paused = p;
    anchor = null;
    if (board) { postFrames(true); postStatus(); wake(); }
  },
  flatOut({ on }) { flatOut = on; anchor = null; wake(); },
  measure(m) { if (board) measure(m); },
  frame() { if (board) postFrames(true); },
};

self.onmessage = (e) => {
  const fn = handlers[e.data.type];
  if (fn) fn(e.data);
};
