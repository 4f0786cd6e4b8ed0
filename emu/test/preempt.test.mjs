// The core taken from thread code on purpose (lib/chip/preempt.mjs), as a
// long interrupt handler takes it: at every instruction of every wait loop
// of the platform layer that a time-page pass runs (for 2.5 ms and 1.5 s,
// both beyond the I2C driver's deadline), and at seeded random instructions
// of a pass (for 3 us, 2.5 ms, 50 ms and 1.5 s). After each
// hold the panels show exactly the time the clock chip held at the page's
// read, no bus recovery ran, no I2C transactions overlapped and the clock's
// status register is untouched (preempt-sweep.mjs). The same on the date
// page, and on the environment page for the waits of its sensor read and
// of its second's pause, whose panels and console line must be those of an
// undisturbed page and whose pause is never cut short: a sample of points
// here. The benchmark runs the same sweeps over every point
// (emu/bench-preempt.mjs).
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { findImage } from '../lib/index.mjs';
import { platformFunctions, loopPoints, sweepBoard, passPoints, runSweep, HOLDS_US, SLEEPS } from './preempt-sweep.mjs';

const image = findImage();
const map = image.replace(/\.elf$/, '.map');
let points;
let fixture;

before(() => {
  fixture = sweepBoard(image);
  const fns = platformFunctions(map, fixture.board.rp2040.flash);
  const n = fixture.on5();
  points = loopPoints(fixture.board, fns, () => fixture.board.runUntil(() => fixture.on5() >= n + 2, 2000));
});

test('a held core executes nothing while time and the buses go on', () => {
  const { board, preempt } = fixture;
  // A wait of the clock read while a byte is in flight (the controller's
  // step under way as the core is taken): the byte goes on over the wire
  // while the core is away. The waits that come before a command is queued
  // have nothing in flight.
  const waits = points.filter((p) => p.object === 'i2c.cpp');
  assert.ok(waits.length > 0, 'a wait loop of the I2C driver ran in a pass');
  let inFlight = false;
  const hook = preempt.log.push.bind(preempt.log);
  preempt.log.push = (entry) => { inFlight = board.i2c.master.steps !== null; return hook(entry); };
  let wait = null;
  for (const p of waits) {
    preempt.arm({ at: p.at, holdUs: 1 });
    const from = preempt.log.length;
    board.runUntil(() => preempt.log.length > from, 500);
    board.runMs(1);
    if (inFlight) { wait = p; break; }
  }
  preempt.log.push = hook;
  assert.ok(wait, 'a wait of the I2C driver with a byte in flight');
  const events = [];
  board.i2c.onEvent((e) => events.push(e));
  const core = board.rp2040.core;
  const step = core.executeInstruction;
  const ran = [];
  core.executeInstruction = () => {
    ran.push(board.timeUs);
    return step.call(core);
  };
  const active = board.activeCycles;
  try {
    const held = preempt.log.length;
    preempt.arm({ at: wait.at, holdUs: 2500 });
    assert.ok(board.runUntil(() => preempt.log.length > held, 500), 'the core came to the wait');
    board.runMs(1);
  } finally {
    // Put back by assignment, as the board does after its boot block.
    core.executeInstruction = step;
  }
  const hold = preempt.log.at(-1);
  assert.equal(hold.pc, wait.at);
  const end = hold.atUs + 2500;
  assert.deepEqual(ran.filter((t) => t > hold.atUs && t < end), [], 'no instruction ran during the hold');
  assert.ok(ran.some((t) => t >= end), 'the core ran on after it');
  assert.ok(events.some((e) => e.timeUs > hold.atUs && e.timeUs < end), 'the bus went on during the hold');
  assert.ok(board.activeCycles - active >= 0.9 * 2.5e-3 * board.clkSys, 'the held time counts as busy');
});

// The lengths beyond the I2C driver's deadline here; the benchmark adds
// 3 us and 50 ms.
const LONG_HOLDS_US = HOLDS_US.filter((us) => us === 2500 || us === 1500000);

test('every wait loop of a pass, held at each instruction', (t) => {
  assert.ok(points.length > 20, `${points.length} points`);
  const r = runSweep(image, points, LONG_HOLDS_US);
  t.diagnostic(`${points.length} points x ${LONG_HOLDS_US.length} holds = ${r.cases} cases, ${r.reached} reached, ` +
    `in ${(r.hostMs / 1000).toFixed(1)} s (${(r.emulatedMs / 1000).toFixed(1)} emulated s)`);
  assert.deepEqual(r.failures.map((f) => f.seen), []);
  assert.equal(r.notReached, 0);
});

test('seeded random instructions of a pass', (t) => {
  const random = Array.from({ length: 6 }, (_, i) => ({ random: { seed: 17 + i, minGap: 1, maxGap: 200_000 } }));
  const r = runSweep(image, random, HOLDS_US);
  t.diagnostic(`${r.cases} cases in ${(r.hostMs / 1000).toFixed(1)} s`);
  assert.deepEqual(r.failures.map((f) => f.seen), []);
  assert.equal(r.notReached, 0);
});

// Every k-th point, so that a sample spreads over the whole pass.
const every = (points, k) => points.filter((_, i) => i % k === 0);

test('the date page: wait loops of a pass, a sample held 2.5 ms', (t) => {
  const s = sweepBoard(image, { page: 'date' });
  const points = every(passPoints(s, platformFunctions(map, s.board.rp2040.flash)), 8);
  const r = runSweep(image, points, [2500], { page: 'date' });
  t.diagnostic(`${points.length} points, ${r.cases} cases in ${(r.hostMs / 1000).toFixed(1)} s`);
  assert.deepEqual(r.failures.map((f) => f.seen), []);
  assert.equal(r.notReached, 0);
});

test('the environment page: its sensor read and its second\'s pause, a sample held 2.5 ms and 1.5 s', (t) => {
  const s = sweepBoard(image, { page: 'environment' });
  assert.ok(s.panels.baseline.line, 'an undisturbed environment page');
  const all = passPoints(s, platformFunctions(map, s.board.rp2040.flash), SLEEPS);
  const read = every(all.filter((p) => p.object === 'i2c.cpp'), 9);
  const pause = every(all.filter((p) => SLEEPS.test(p.fn)), 14);
  assert.ok(read.length >= 5 && pause.length >= 2, `${read.length} + ${pause.length} points`);
  const r = runSweep(image, [...read, ...pause], [2500], { page: 'environment' });
  const long = runSweep(image, pause, [1500000], { page: 'environment' });
  t.diagnostic(`${read.length} sensor-read and ${pause.length} pause points: ${r.cases + long.cases} cases in ` +
    `${((r.hostMs + long.hostMs) / 1000).toFixed(1)} s`);
  assert.deepEqual([...r.failures, ...long.failures].map((f) => f.seen), []);
  assert.equal(r.notReached + long.notReached, 0);
});
