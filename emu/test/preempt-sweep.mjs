// A sweep of deliberate preemptions over the running clock: the core is
// taken from thread mode (emu/lib/chip/preempt.mjs) at every instruction of
// every wait loop of the platform layer, or at seeded random instructions of
// a pass, for a set of lengths, on the time, date or environment page, and
// after each hold the board is checked for what a person or the clock chip
// would notice:
//   - every panel sent after it shows exactly the digit and label of the
//     time (or date) the DS3231 held when the page's clock read started; on
//     the environment page, the date and time panels show the fields of
//     that read, the four reading panels and the console line are those of
//     the undisturbed page (the sensor's readings do not change), and the
//     second's pause after the page is never cut short;
//   - no bus recovery ran: I2C1 was not reset after start-up, and GPIO 6/7
//     were not driven by hand;
//   - no two I2C transactions overlapped;
//   - the DS3231's status register holds what it held (no key acts during
//     the sweep, so the firmware has no cause to write it).
// Shared by the end-to-end test (a subset) and the benchmark (the whole).
import { readFileSync } from 'node:fs';
import { referenceFrame, mismatches, TIME_LABELS, DATE_LABELS, decodeTime, timeDigits, dateDigits,
  lastDisplayOnUs } from './clock-glyphs.mjs';
import { fieldPanel } from './ascii-glyphs.mjs';
import { bootClock, KEYS } from '../lib/index.mjs';
import { BME280_ADDRESS } from '../lib/bme280.mjs';
import { preemptor } from '../lib/chip/preempt.mjs';

const FLASH_BASE = 0x10000000;
const RESETS = 0x4000c;
const RESET_I2C1 = 1 << 4;
const FUNC_SIO = 5;
const DISPLAY_ON = 0x29;
const PAGE_PAUSE_US = 1e6;
const ENV_LINE = /^humidity:-?[\d.]+ , pressure:/;

export const PAGES = Object.freeze(['time', 'date', 'environment']);

export const HOLDS_US = Object.freeze([3, 2500, 50000, 1500000]);

/**
 * The functions of the platform layer from the link map (one section per
 * function), each with the loops in its code: a loop runs from the target
 * of a backward branch to the branch. Returns [{fn, object, loops: [{first,
 * last}]}]; `objects` picks the object files.
 */
// The platform layer's own objects: the image's sources under platform/rp2040
// (the rest of the image's sources sit under clock.dir/__/__/), and the USB
// and shared platform libraries.
export const PLATFORM_OBJECTS = /clock\.dir\/[^_/][^/]*\.obj$|libplatform_(usb|common)\.a/;

export function platformFunctions(mapFile, flash, objects = PLATFORM_OBJECTS) {
  const lines = readFileSync(mapFile, 'latin1').split('\n');
  const found = [];
  for (let i = 0; i < lines.length; i++) {
    let m = lines[i].match(/^ \.text\.(\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+))?\s*$/);
    if (!m) continue;
    let [, fn, addr, size, object] = m;
    if (addr === undefined) {
      const n = (lines[i + 1] ?? '').match(/^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)\s*$/);
      if (!n) continue;
      [, addr, size, object] = n;
    }
    if (!objects.test(object)) continue;
    const start = parseInt(addr, 16), bytes = parseInt(size, 16);
    if (start < FLASH_BASE || bytes === 0) continue;
    found.push({ fn, object: object.replace(/^.*\//, '').replace(/\.obj$/, ''), start, bytes,
      loops: loopsIn(flash, start, bytes) });
  }
  return found;
}

// Thumb-1 branches read from the flash image. Literal pools may decode as
// branches too; such a "loop" is never reached and the sweep says so.
function loopsIn(flash, start, bytes) {
  const half = (a) => flash[a - FLASH_BASE] | (flash[a - FLASH_BASE + 1] << 8);
  const loops = [];
  for (let a = start; a < start + bytes; a += 2) {
    const h = half(a);
    let target = null;
    if ((h & 0xf000) === 0xd000 && ((h >> 8) & 0xf) < 0xe) target = a + 4 + (((h & 0xff) << 24) >> 23);
    else if ((h & 0xf800) === 0xe000) target = a + 4 + (((h & 0x7ff) << 21) >> 20);
    else if ((h & 0xe000) === 0xe000 && (h & 0x1800) !== 0) { a += 2; continue; } // 32-bit instruction
    if (target !== null && target <= a && target >= start) loops.push({ first: target, last: a });
  }
  // The wait loops are the innermost: a loop around others (a loop over the
  // bytes of a transfer) is swept through them.
  return loops.filter((l) => !loops.some((o) => o !== l && o.first >= l.first && o.last <= l.last &&
    (o.first !== l.first || o.last !== l.last)));
}

/**
 * Every instruction of each loop of `functions` that thread code executed
 * with interrupts unmasked while `run()` ran, as sweep points.
 */
export function loopPoints(board, functions, run) {
  const ranges = functions.flatMap((f) => f.loops.map((l) => ({ ...l, f })));
  const executed = new Map();
  const core = board.rp2040.core;
  // Rides on the preemption hook: asked before every instruction, never holds.
  board.preempt = {
    steal() {
      // Only where an interrupt could take the core: thread mode, unmasked.
      if (core.IPSR === 0 && !core.PM) {
        const pc = core.PC;
        for (const r of ranges) if (pc >= r.first && pc <= r.last && !executed.has(pc)) executed.set(pc, r.f);
      }
      return false;
    },
  };
  try {
    run();
  } finally {
    board.preempt = null;
  }
  return [...executed].sort((a, b) => a[0] - b[0]).map(([at, f]) => ({ fn: f.fn, object: f.object, at }));
}

/** Counts bus recoveries by what the chip shows of them, whatever their steps. */
export function watchBusRecoveries(board) {
  const rp = board.rp2040;
  const counts = { controllerResets: 0, handDriven: 0 };
  const resets = rp.peripherals[RESETS];
  const write = resets.writeUint32;
  let released = false;
  let held = true;
  resets.writeUint32 = (offset, value) => {
    if (offset === 0) {
      const now = (value & RESET_I2C1) !== 0;
      if (now && !held && released) counts.controllerResets++;
      if (!now) released = true;
      held = now;
    }
    return write.call(resets, offset, value);
  };
  for (const pin of [6, 7]) {
    let sio = false;
    rp.gpio[pin].addListener(() => {
      const now = rp.gpio[pin].functionSelect === FUNC_SIO && rp.gpio[pin].outputEnable;
      if (now && !sio) counts.handDriven++;
      sio = now;
    });
  }
  return counts;
}

/**
 * Checks every panel frame as its display-on command comes: it must show
 * what `page` draws for the time the DS3231 had latched when the latest
 * clock read started. Returns {checked, wrong: [{panel, timeUs, expected}],
 * shortPauses: [us], lines: [wrong console lines]}; `baseline` (the
 * environment page) is set from an undisturbed page by sweepBoard.
 */
export function watchPanels(board, page = 'time') {
  const state = { checked: 0, wrong: [], latched: null, baseline: null, shortPauses: [], lines: [] };
  let pausedFromUs = -Infinity;
  board.i2c.onEvent((e) => {
    if (e.type !== 'address') return;
    if (e.addr === 0x68 && e.read) state.latched = Array.from(board.ds3231.buffer);
    // The sensor read opens the next environment page, after its pause.
    if (page === 'environment' && e.addr === BME280_ADDRESS) {
      const on = lastDisplayOnUs(board.panels[5]);
      if (on > pausedFromUs) {
        if (pausedFromUs > -Infinity && e.timeUs - on < PAGE_PAUSE_US) state.shortPauses.push(e.timeUs - on);
        pausedFromUs = on;
      }
    }
  });
  const expected = (i) => {
    const t = decodeTime(state.latched);
    if (page === 'time') return { digit: timeDigits(t)[i], frame: referenceFrame(timeDigits(t)[i], i % 2 ? null : TIME_LABELS[i / 2]) };
    if (page === 'date') return { digit: dateDigits(t)[i], frame: referenceFrame(dateDigits(t)[i], i % 2 ? null : DATE_LABELS[i / 2]) };
    if (i === 4) return { digit: `${t.year}-${t.month}-${t.day}`, frame: fieldPanel('DATE', ['year', 'month', 'day'], [t.year, t.month, t.day]) };
    if (i === 5) return { digit: `${t.hour}:${t.minute}:${t.second}`, frame: fieldPanel('TIME', ['hour', 'min', 'sec'], [t.hour, t.minute, t.second]) };
    return { digit: 'the undisturbed reading', frame: state.baseline?.frames[i] ?? null };
  };
  const seen = board.panels.map((p) => p.commands.length);
  let seenLines = board.lines.length;
  state.poll = () => {
    board.panels.forEach((p, i) => {
      for (; seen[i] < p.commands.length; seen[i]++) {
        if (p.commands[seen[i]].cmd !== DISPLAY_ON || !state.latched) continue;
        const want = expected(i);
        if (!want.frame) continue;
        state.checked++;
        if (mismatches(p, want.frame) !== 0) {
          state.wrong.push({ panel: i, timeUs: p.commands[seen[i]].timeUs, expected: want.digit });
        }
      }
    });
    for (; seenLines < board.lines.length; seenLines++) {
      const text = board.lines[seenLines].text;
      if (state.baseline && ENV_LINE.test(text) && text !== state.baseline.line) state.lines.push(text);
    }
  };
  return state;
}

/** A board on `page` with the watchers of the sweep attached. */
export function sweepBoard(image, { status = 0x89, page = 'time' } = {}) {
  if (!PAGES.includes(page)) throw new Error(`no page ${page}`);
  const board = bootClock({ image, ds3231: { status } });
  const recoveries = watchBusRecoveries(board);
  const panels = watchPanels(board, page);
  board.waitForConsole(/humidity:/, 3000);
  // The first whole page: panel 5 has taken its display-on.
  const on5 = () => board.panels[5].commands.filter((c) => c.cmd === DISPLAY_ON).length;
  const wholePage = (ms) => {
    const first = on5();
    board.runUntil(() => on5() > first, ms);
  };
  wholePage(2000);
  const clean = { press: { bounce: false }, release: { bounce: false } };
  // The page in progress, then one whole page of the new mode.
  if (page === 'date') board.holdKey(KEYS.left, 20, clean);
  if (page === 'environment') board.holdKey(KEYS.mode, 100, clean);
  if (page !== 'time') { wholePage(3000); wholePage(3000); }
  if (page === 'environment') {
    const line = board.lines.filter((l) => ENV_LINE.test(l.text)).at(-1)?.text;
    panels.baseline = { line, frames: board.panels.slice(0, 4).map((p) => p.visible()) };
  }
  panels.poll();
  // One pass (its pause included) and a little over.
  const pageMs = page === 'environment' ? 1600 : 600;
  return { board, recoveries, panels, status, page, pageMs, preempt: preemptor(board), on5 };
}

/**
 * The sweep points of one pass of the page on `s`'s board: every
 * instruction of the platform's wait loops (`functions`), and of each
 * function whose name `whole` matches (a wait whose loop runs masked but
 * for an instruction or two, such as the sleep of the environment page's
 * pause), that thread code ran with interrupts unmasked.
 */
export const SLEEPS = /^_Z8sleep_msm$|sleep_for_us/;

export function passPoints(s, functions, whole = null) {
  const extra = functions.filter((f) => whole?.test(f.fn))
    .map((f) => ({ ...f, loops: [{ first: f.start, last: f.start + f.bytes - 2 }] }));
  const n = s.on5();
  return loopPoints(s.board, [...functions, ...extra], () => s.board.runUntil(() => s.on5() >= n + 2, 2 * s.pageMs + 1000));
}

const hex = (a) => `0x${a.toString(16)}`;

/**
 * One hold at `point` ({at} or {random}) for `holdUs`, then the page in
 * progress and one whole page more. Returns null when all is well, 'not
 * reached' when the core never came to the point within `reachMs` (about a
 * pass), or what was seen.
 */
export function sweepCase(s, point, holdUs, { reachMs = s.pageMs + 400 } = {}) {
  const { board, recoveries, panels, preempt } = s;
  const before = { resets: recoveries.controllerResets, hand: recoveries.handDriven,
    wrong: panels.wrong.length, overlaps: board.i2c.violations.length, holds: preempt.log.length,
    pauses: panels.shortPauses.length, lines: panels.lines.length };
  preempt.arm(point.random ? { random: point.random, holdUs } : { at: point.at, holdUs });
  const reached = board.runUntil(() => { panels.poll(); return preempt.log.length > before.holds; }, reachMs);
  if (!reached) {
    preempt.disarm();
    return 'not reached';
  }
  board.runUntil(() => { panels.poll(); return !preempt.holding; }, holdUs / 1000 + 1);
  const from = s.on5();
  board.runUntil(() => { panels.poll(); return s.on5() >= from + 2; }, 2 * s.pageMs + 1000 + holdUs / 1000);
  panels.poll();
  const seen = [];
  const resets = recoveries.controllerResets - before.resets, hand = recoveries.handDriven - before.hand;
  if (resets || hand) seen.push(`bus recovery ran (${resets} controller resets, ${hand} times GPIO 6/7 driven by hand)`);
  const wrong = panels.wrong.slice(before.wrong);
  if (wrong.length) {
    seen.push(`${wrong.length} wrong panels, first panel ${wrong[0].panel} at ${(wrong[0].timeUs / 1000).toFixed(1)} ms ` +
      `(expected digit ${wrong[0].expected})`);
  }
  if (panels.shortPauses.length > before.pauses) {
    seen.push(`the page's pause cut to ${(panels.shortPauses[before.pauses] / 1000).toFixed(1)} ms`);
  }
  if (panels.lines.length > before.lines) seen.push(`console line ${JSON.stringify(panels.lines[before.lines])}`);
  if (board.i2c.violations.length > before.overlaps) seen.push(`I2C overlap: ${board.i2c.violations[before.overlaps].text}`);
  if (board.ds3231.status !== s.status) seen.push(`DS3231 status 0x${board.ds3231.status.toString(16)}, not 0x${s.status.toString(16)}`);
  if (board.halted) seen.push(`the board stopped: ${JSON.stringify(board.halted)}`);
  if (seen.length) {
    // Put the chip back as the firmware left it, for the next case.
    board.ds3231.setStatus(s.status);
    const hold = preempt.log.at(-1);
    return `held at ${hex(hold.pc)} for ${holdUs} us at ${(hold.atUs / 1000).toFixed(3)} ms: ${seen.join('; ')}`;
  }
  return null;
}

/**
 * Runs `points` x `holds`; returns {cases, reached, failures: [{point,
 * holdUs, seen}], notReached, hostMs, emulatedMs}.
 */
export function runSweep(image, points, holds = HOLDS_US, { log = () => {}, stopAfter = Infinity, page = 'time' } = {}) {
  const started = process.hrtime.bigint();
  let s = sweepBoard(image, { page });
  let emulatedMs = 0;
  const failures = [];
  let cases = 0, reached = 0, notReached = 0;
  for (const holdUs of holds) {
    for (const point of points) {
      cases++;
      const seen = sweepCase(s, point, holdUs);
      if (seen === 'not reached') { notReached++; continue; }
      reached++;
      if (seen) {
        failures.push({ point, holdUs, seen });
        log(`${point.fn ?? 'random'} ${point.at !== undefined ? hex(point.at) : `seed ${point.random.seed}`}: ${seen}`);
        if (failures.length >= stopAfter) break;
        // A fresh board, so that one fault does not run into the next case.
        emulatedMs += s.board.timeMs;
        s = sweepBoard(image, { page });
      }
    }
    if (failures.length >= stopAfter) break;
  }
  emulatedMs += s.board.timeMs;
  const hostMs = Number(process.hrtime.bigint() - started) / 1e6;
  return { cases, reached, notReached, failures, hostMs, emulatedMs };
}
