// The three keys on the emulated board: the page each release brings, the
// very long hold of the mode key, a short press after a long one, and the
// bus kept free of overlapping transactions throughout. One boot serves the
// file; the tests run in order. The figures at the end turn the chip's
// delivery rate of the held key's interrupt into hold durations.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import {
  TIME_LABELS, DATE_LABELS, decodeTime, timeDigits, dateDigits, pageShown, watchClockReads,
  runOnePage, symbolAddress,
} from './clock-glyphs.mjs';

const MODE_IDLE = 0, MODE_TIME = 1, MODE_DATE = 2, MODE_ENVIRONMENT = 0x80;
const CHIP_IRQ_ENTRY_EXIT_CYCLES = 30; // about 15 each way on the chip

let board;
let reads;
let image;
let runModeAt;
let modeCountAt;

before(() => {
  image = findImage();
  runModeAt = symbolAddress(image, 'Run_mode');
  modeCountAt = symbolAddress(image, 'mode_Press_Time');
  board = bootClock({ image });
  reads = watchClockReads(board);
  runOnePage(board, reads, 5000);
});

after(() => {
  board?.i2c.assertNoOverlap();
});

// Read from RAM only to tell the outcome apart where the panels cannot
// (the environment page's content belongs to another test).
const runMode = () => board.rp2040.readUint8(runModeAt);

// Press, hold for `ms`, release, and run on until the release has been
// handled. The contacts bounce as real ones do unless `edges` says otherwise.
function hold(key, ms, edges = {}) {
  board.holdKey(key, ms, edges);
  board.runMs(0.05);
}
// Where a test counts deliveries, both edges are clean.
const CLEAN = { press: { bounce: false }, release: { bounce: false } };

function assertPage(labels, digitsOf) {
  const read = runOnePage(board, reads);
  assert.deepEqual(pageShown(board, labels), digitsOf(decodeTime(read.bytes)));
}

test('left brings the date page', () => {
  hold(KEYS.left, 20);
  runOnePage(board, reads);
  assertPage(DATE_LABELS, dateDigits);
  assert.equal(runMode(), MODE_DATE);
});

test('right turns the date page into the time page and the time page into the date page', () => {
  hold(KEYS.right, 20);
  runOnePage(board, reads);
  assertPage(TIME_LABELS, timeDigits);
  hold(KEYS.right, 20);
  runOnePage(board, reads);
  assertPage(DATE_LABELS, dateDigits);
});

test('mode brings the environment mode', () => {
  hold(KEYS.mode, 20);
  assert.equal(runMode(), MODE_ENVIRONMENT);
  board.runMs(1500);
  assert.equal(runMode(), MODE_ENVIRONMENT);
});

let perMsEmulated = 0;

test('figures: key-callback deliveries per millisecond while a key is held', (t) => {
  assert.ok(modeCountAt, 'mode_Press_Time in the symbol table');
  board.press(KEYS.mode, { bounce: false });
  board.runMs(1);
  const c0 = board.rp2040.readUint32(modeCountAt), c0us = board.timeUs, cyc0 = board.cycles;
  board.runMs(10);
  const c1 = board.rp2040.readUint32(modeCountAt), c1us = board.timeUs, cyc1 = board.cycles;
  board.release(KEYS.mode, { bounce: false });
  board.runMs(20);
  assert.equal(runMode(), MODE_ENVIRONMENT);
  perMsEmulated = ((c1 - c0) * 1000) / (c1us - c0us);
  const cyclesEach = (cyc1 - cyc0) / (c1 - c0);
  // rp2040js itself charges nothing for exception entry and return; add
  // whatever part of the chip's cost the board does not charge already.
  const charged = 2 * (board.exceptionCycles ?? 0);
  const chipCyclesEach = cyclesEach + Math.max(0, CHIP_IRQ_ENTRY_EXIT_CYCLES - charged);
  const mhz = board.clkSys / 1e6;
  const perMsChip = (mhz * 1000) / chipCyclesEach;
  t.diagnostic(`clk_sys ${mhz} MHz; emulator: ${perMsEmulated.toFixed(1)} deliveries/ms, ${cyclesEach.toFixed(1)} cycles each`);
  t.diagnostic(`entry and exit: ${charged} cycles charged by the board, chip about ${CHIP_IRQ_ENTRY_EXIT_CYCLES}`);
  t.diagnostic(`chip: ${chipCyclesEach.toFixed(1)} cycles each, ${perMsChip.toFixed(1)} deliveries/ms`);
  t.diagnostic(`threshold 1000 = ${(1000 / perMsChip).toFixed(2)} ms of hold; 1000000 = ${(1e6 / perMsChip / 1000).toFixed(2)} s`);
  assert.ok(perMsEmulated > 0);
});

test('the thresholds split holds as the delivery rate predicts', (t) => {
  // Emulated time; the counts depend on deliveries only, so the emulator's
  // own rate applies here.
  const shortMs = 1000 / perMsEmulated;
  hold(KEYS.left, 20); // a known mode first: date
  hold(KEYS.mode, shortMs * 0.8, CLEAN);
  assert.equal(runMode(), MODE_DATE, 'four fifths of 1000 deliveries do nothing');
  hold(KEYS.mode, shortMs * 1.25, CLEAN);
  assert.equal(runMode(), MODE_ENVIRONMENT, 'five quarters of 1000 deliveries act');
  const longMs = 1e6 / perMsEmulated;
  hold(KEYS.left, 20);
  hold(KEYS.mode, longMs * 0.95, CLEAN);
  assert.equal(runMode(), MODE_ENVIRONMENT, 'just under 1000000 deliveries is a medium hold');
  t.diagnostic(`emulated holds: 1000 deliveries ${shortMs.toFixed(2)} ms, 1000000 ${(longMs / 1000).toFixed(2)} s`);
});

test('a very long mode hold stops the display, clears the alarm flag and puts GPIO 14 at 0', () => {
  hold(KEYS.right, 20); // environment -> time
  runOnePage(board, reads);
  board.ds3231.setStatus(0x89);
  board.rp2040.pwm.channels[7].cc = (board.rp2040.pwm.channels[7].cc & 0xffff0000) | 500; // GPIO 14 not at 0 yet
  let lastPanelByteUs = -Infinity;
  board.onSpiByte((e) => { lastPanelByteUs = e.endUs; });
  let pwmAtClear = null;
  board.i2c.onEvent((e) => { if (e.type === 'write' && e.byte === 0x88 && pwmAtClear === null) pwmAtClear = board.pwm(7).ccA; });

  // The key goes down while the page's clock read is on the bus, so the
  // release is handled with the loop stopped inside that transaction.
  let pressedInRead = false;
  let latched = null; // the time the chip copied out for that read
  const off = board.i2c.onEvent((e) => {
    if (!pressedInRead && e.type === 'read') {
      pressedInRead = true;
      latched = Array.from(board.ds3231.buffer);
      board.press(KEYS.mode);
    }
  });
  // The right key may have been released while an environment page was
  // already under way: its second's pause comes before the time page's read.
  assert.ok(board.runUntil(() => pressedInRead, 2500), 'a clock read');
  off();
  board.runMs((1e6 / perMsEmulated) * 1.05);
  board.release(KEYS.mode);
  board.runMs(board.keys.settlingMs(KEYS.mode) + 15);
  assert.equal(runMode(), MODE_IDLE);
  const ok = board.runUntil(() => board.ds3231.status !== 0x89, 1000);
  assert.ok(ok, 'status register written back');
  assert.equal(board.ds3231.status, 0x88);
  assert.equal(runMode(), MODE_IDLE);
  const clearedUs = board.ds3231.writesLog.at(-1).timeNanos / 1000;
  assert.ok(lastPanelByteUs < clearedUs, 'the page in progress ended before the clear');
  assert.equal(pwmAtClear, 500, 'GPIO 14 changes after the clear');
  // What stays on the stopped display is the page of the interrupted read,
  // with the time the chip held for it.
  assert.deepEqual(pageShown(board, TIME_LABELS), timeDigits(decodeTime(latched)), 'the frozen page');
  board.runMs(2);
  assert.equal(board.pwm(7).ccA, 0, 'GPIO 14 at level 0');

  const panelBytes = board.panels.map((p) => p.dataBytes);
  const readsBefore = reads.length;
  board.runMs(500);
  assert.deepEqual(board.panels.map((p) => p.dataBytes), panelBytes, 'no panel traffic in the idle mode');
  assert.equal(reads.length, readsBefore, 'no clock reads in the idle mode');
});

test('a press after a long one acts by its own length', () => {
  hold(KEYS.mode, (1000 / perMsEmulated) * 0.5, CLEAN);
  assert.equal(runMode(), MODE_IDLE, 'a short press does nothing');
  hold(KEYS.mode, 20);
  assert.equal(runMode(), MODE_ENVIRONMENT, 'a medium press brings the environment mode');
  hold(KEYS.right, 20);
  runOnePage(board, reads);
  assertPage(TIME_LABELS, timeDigits);
});

// Contacts that bounce: closed stretches of over 1.5 ms are more than 1000
// deliveries each, so a release judged at the first fall would act on the
// bounce and again on the real release. The right key shows it: acting twice
// takes the time page to the date page and back.
const BOUNCES = [
  { name: 'a long closed stretch before the press settles', press: { pattern: [2.5, 0.4] }, release: { bounce: false } },
  { name: 'a long closed stretch after the release', press: { bounce: false }, release: { pattern: [0.3, 2.8] } },
  { name: 'both edges, several bounces of up to 3 ms', press: { pattern: [3, 0.2, 2, 1, 1.8, 0.1] }, release: { pattern: [0.5, 2.5, 0.2, 3] } },
  { name: 'open stretches of 3 ms between long closed ones', press: { pattern: [2, 3, 2, 3] }, release: { pattern: [3, 2, 3, 2] } },
];

test('a right-key press that bounces turns the page once', () => {
  hold(KEYS.right, 20, CLEAN); // the time page, whatever came before
  if (runMode() !== MODE_TIME) hold(KEYS.right, 20, CLEAN);
  assert.equal(runMode(), MODE_TIME);
  for (const c of BOUNCES) {
    const before = runMode();
    hold(KEYS.right, 30, c);
    assert.equal(runMode(), before === MODE_TIME ? MODE_DATE : MODE_TIME, c.name);
  }
  // Four presses: back on the time page, and the panels show it.
  runOnePage(board, reads);
  assertPage(TIME_LABELS, timeDigits);
});

test('seeded bounces on every edge: each press acts once', () => {
  const seen = [];
  for (let i = 0; i < 10; i++) {
    const before = runMode();
    hold(KEYS.right, 15 + 5 * i);
    seen.push(runMode() === (before === MODE_TIME ? MODE_DATE : MODE_TIME));
    board.runMs(30);
  }
  const log = board.keys.log.slice(-20).map((e) => `${e.press ? 'press' : 'release'} [${e.pattern.map((x) => x.toFixed(1))}]`);
  assert.deepEqual(seen, new Array(10).fill(true), log.join('; '));
  hold(KEYS.mode, 40);
  assert.equal(runMode(), MODE_ENVIRONMENT, 'a bouncing medium mode press');
  hold(KEYS.left, 40);
  assert.equal(runMode(), MODE_DATE, 'a bouncing left press');
});

test('the I2C monitor saw no transaction start before the previous one stopped', () => {
  board.i2c.assertNoOverlap();
  assert.ok(board.i2c.transactions().length > 10);
});
