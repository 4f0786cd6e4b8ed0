// Runs one scenario on two boards, one with the block translator and one
// with rp2040js's interpreter alone, and records everything either board
// shows the world, so that a test can demand it be the same: console bytes
// and the time of each line, every SPI byte with its start and end cycle and
// time, the I2C log, USB traffic, and at regular points of emulated time the
// core (registers, flags, modes, cycles), the run loop's counters, the clock,
// the XIP cache (counters, tags, data, LRU) and a digest of SRAM; at the end
// the panels' memory and all of SRAM.
import { crc32Mpeg2 } from '../lib/crc.mjs';
import { KEYS } from '../lib/board.mjs';

const bytesOf = (a) => new Uint8Array(a.buffer, a.byteOffset, a.byteLength);

/** The core's state as numbers and booleans. */
export function coreState(board) {
  const core = board.rp2040.core;
  return {
    r: Array.from(core.registers), N: core.N, Z: core.Z, C: core.C, V: core.V, PM: core.PM,
    ipsr: core.IPSR, mode: core.currentMode, spsel: core.SPSEL, bankedSP: core.bankedSP, waiting: core.waiting,
    pending: core.pendingInterrupts, updated: core.interruptsUpdated, cycles: core.cycles,
  };
}

/** The run loop's counters, the clock and the XIP cache. */
export function boardState(board) {
  const x = board.xip;
  return {
    nanos: board.rp2040.clock.nanos, active: board.activeCycles, sleep: board.sleepCycles, stall: board.stallCycles,
    extra: board.extraCycles,
    xip: { acc: x.counts[0], hit: x.counts[1], misses: x.misses, uncached: x.uncached, last: Array.from(x.last),
      tags: crc32Mpeg2(bytesOf(x.tags)), data: crc32Mpeg2(bytesOf(x.data)), lru: crc32Mpeg2(x.lru) },
    sram: crc32Mpeg2(board.rp2040.sram),
  };
}

/**
 * Watches a board: returns {events, snapshot()} where `events` fills with
 * what the board sends out, in order, each with its emulated time.
 */
export function record(board) {
  const events = [];
  board.onSpiByte((e) => events.push(['spi', e.byte, e.code, e.dc, e.cycle, e.timeUs, e.endCycle, e.endUs]));
  board.onConsoleLine((l) => events.push(['line', l.text, l.timeUs]));
  board.i2c.onEvent((e) => events.push(['i2c', JSON.stringify(e)]));
  return {
    events,
    snapshot(label) {
      events.push(['state', label, JSON.stringify({ core: coreState(board), board: boardState(board) })]);
    },
    finish() {
      events.push(['console', board.console, board.usbConsole]);
      events.push(['panels', board.panels.map((p) => crc32Mpeg2(bytesOf(p.memory)))]);
      events.push(['faults', JSON.stringify({ halted: board.halted, resets: board.resetFaults, clock: board.clockFaults,
        spi: board.spiStats, uart: board.uartStats, warnings: board.emulatorWarnings })]);
      events.push(['end', JSON.stringify({ core: coreState(board), board: boardState(board) }),
        Buffer.from(board.rp2040.sram).toString('base64')]);
    },
  };
}

/**
 * Runs `script(board, checkpoint)` on a board made by `make(translate)`
 * both ways; `checkpoint(label)` records the state there. Returns
 * {translated, interpreted} (the recordings) and `firstDifference`.
 */
export function lockstep(make, script, translate = true) {
  const run = (t) => {
    const board = make(t);
    const rec = record(board);
    script(board, (label) => rec.snapshot(label));
    rec.finish();
    return { events: rec.events, board };
  };
  const a = run(translate);
  const b = run(false);
  return { translated: a, interpreted: b, firstDifference: firstDifference(a.events, b.events) };
}

/** Where two recordings first differ: null, or {index, translated, interpreted, before}. */
export function firstDifference(a, b) {
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = JSON.stringify(a[i]), y = JSON.stringify(b[i]);
    if (x !== y) {
      return { index: i, translated: x?.slice(0, 600), interpreted: y?.slice(0, 600),
        before: JSON.stringify(a[i - 1])?.slice(0, 300) };
    }
  }
  return null;
}

/** Runs `ms` of emulated time in steps of `everyMs`, recording the state after each. */
export function runChecked(board, checkpoint, ms, everyMs, label) {
  for (let t = everyMs; t <= ms + 1e-9; t += everyMs) {
    board.runMs(everyMs);
    checkpoint(`${label} +${t} ms`);
  }
}

/** Start-up up to the first panel frame, with a checkpoint at the console's first line and at the panels. */
export function toPanels(board, checkpoint) {
  board.waitForConsole(/DEV_Module_Init OK/, 5000);
  checkpoint('console up');
  board.runUntil((b) => b.panels[5].ramWrites > 0, 10000);
  checkpoint('panels drawing');
}

/**
 * The scenario most lockstep tests share: start-up, `pageMs` of the time
 * page, a mode click, `pageMs` of the environment page, the mode key held
 * and released, then a left and a right click.
 */
export const pagesAndKeys = (pageMs) => (board, cp) => {
  toPanels(board, cp);
  runChecked(board, cp, pageMs, 50, 'time page');
  board.holdKey(KEYS.mode, 60);
  cp('after the click');
  runChecked(board, cp, pageMs, 50, 'environment page');
  board.press(KEYS.mode);
  runChecked(board, cp, 100, 5, 'mode held');
  board.release(KEYS.mode);
  runChecked(board, cp, 60, 10, 'released');
  board.holdKey(KEYS.left, 30);
  cp('left');
  board.holdKey(KEYS.right, 30);
  cp('right');
};
