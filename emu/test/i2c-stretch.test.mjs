// Scenario: SCL held low for 10 ms in the middle of a transfer: by the clock
// chip, stretching before each bit of each byte it sends in the time page's
// clock read, or by a third chip from a sweep of points of the read (in the
// bytes the controller sends too). The controller stalls, its wait runs
// out, and the bus is freed by hand with the chip still in the middle of its
// byte: no register changes, the pages keep coming, and the first read once
// SCL is free comes back whole. I2C_SWEEP=full: every microsecond.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { FaultRig, offsets } from './i2c-fault-cases.mjs';

const FULL = process.env.I2C_SWEEP === 'full';
const STRETCH_MS = 10;

describe('SCL stretched by the clock chip while it sends', () => {
  let rig, target;
  before(() => {
    rig = new FaultRig();
    target = rig.board.i2c.targetOf(rig.board.ds3231);
  });

  it('at every bit of the read: registers kept, pages coming, the time right after', (t) => {
    for (let byte = 0; byte < 7; byte++) {
      for (let bit = 1; bit <= 8; bit++) {
        rig.run({
          name: `SCL held ${STRETCH_MS} ms before bit ${bit} of byte ${byte}`,
          reads: rig.clockReads, offsetUs: 0,
          fault: () => target.stretchWhileSending({ byte, bit, us: STRETCH_MS * 1000 }),
          held: () => target.stretch !== null || target.holdsScl(), limitMs: 200,
          release: () => {},
          maxPageGapMs: 250,
          shows: (read) => rig.timePageShows(read),
        });
      }
    }
    assert.equal(target.stretches.length, 56, 'every stretch happened');
    t.diagnostic(`${rig.table.length} cases; worst SCL free to a right page ${rig.worstMs.toFixed(1)} ms`);
    if (FULL) for (const line of rig.table) t.diagnostic(line);
    assert.deepEqual(rig.failures, [], rig.report());
    rig.board.i2c.assertNoOverlap();
  });
});

describe('SCL held 10 ms by a third chip from a point of the clock read', () => {
  let rig, readUs;
  before(() => {
    rig = new FaultRig();
    readUs = rig.readUs(rig.clockReads);
  });

  it('in the bytes the controller sends as in those it reads: registers kept, pages coming, the time right after', (t) => {
    const { stuck } = rig;
    for (const us of offsets(readUs, FULL ? 1 : 6)) {
      rig.run({
        name: `SCL held ${STRETCH_MS} ms from ${us.toFixed(1).padStart(5)} us of the clock read`,
        reads: rig.clockReads, offsetUs: us,
        fault: () => stuck.holdScl(STRETCH_MS * 1000),
        held: () => stuck.holdsScl(), limitMs: STRETCH_MS + 1,
        release: () => stuck.releaseScl(),
        maxPageGapMs: 250,
        shows: (read) => rig.timePageShows(read),
      });
    }
    t.diagnostic(`${rig.table.length} cases; worst SCL free to a right page ${rig.worstMs.toFixed(1)} ms`);
    if (FULL) for (const line of rig.table) t.diagnostic(line);
    assert.deepEqual(rig.failures, [], rig.report());
    rig.board.i2c.assertNoOverlap();
  });

  // The sweep's points fall where the firmware's timing puts the bytes, which
  // moves with what it draws: the set-up of the repeated START, between SCL
  // let go with SDA high and SDA falling, is half a microsecond wide and is
  // hit here from the wire itself. The clock chip has just acknowledged the
  // register number and takes that SCL edge as the first bit of a byte.
  it('in the set-up of the read\'s repeated START and in its hold: registers kept, pages coming, the time right after', () => {
    const { board: b, stuck } = rig;
    let armed = null; // us after SCL rises for the repeated START
    let afterPointer = false;
    const offWrite = b.i2c.onEvent((e) => {
      if (armed !== null && e.type === 'write') afterPointer = true;
    });
    b.i2c.attachLineDevice({
      sclRise: () => {
        if (armed === null || !afterPointer) return;
        const us = armed;
        armed = null;
        afterPointer = false;
        b.timers.schedule(us * 1000, () => stuck.holdScl(STRETCH_MS * 1000));
      },
    });
    const before = rig.failures.length;
    const holdsBefore = stuck.history.filter((h) => h.line === 'scl' && h.low).length;
    for (const us of [0.1, 0.3, 0.45, 0.8]) {
      rig.run({
        name: `SCL held ${STRETCH_MS} ms from ${us} us after SCL rose for the read's repeated START`,
        reads: rig.clockReads, offsetUs: 0,
        fault: () => { afterPointer = false; armed = us; },
        held: () => armed !== null || stuck.holdsScl(), limitMs: STRETCH_MS + 1,
        release: () => { armed = null; stuck.releaseScl(); },
        maxPageGapMs: 250,
        shows: (read) => rig.timePageShows(read),
      });
    }
    offWrite();
    const holds = stuck.history.filter((h) => h.line === 'scl' && h.low).length - holdsBefore;
    assert.equal(holds, 4, 'every hold happened');
    assert.deepEqual(rig.failures.slice(before), [], rig.report());
    rig.board.i2c.assertNoOverlap();
  });
});
