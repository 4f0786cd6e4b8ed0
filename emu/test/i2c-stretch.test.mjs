// Scenario: the clock chip stretches SCL for 10 ms in the middle of a byte
// it sends, before each bit of each byte of the time page's clock read. The
// controller stalls, its wait runs out, and the bus is freed by hand while
// the chip is still in the middle of its byte: no register changes, the
// pages keep coming, and the first read once SCL is free comes back whole.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { FaultRig } from './i2c-fault-cases.mjs';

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
    assert.deepEqual(rig.failures, [], rig.report());
    rig.board.i2c.assertNoOverlap();
  });
});
