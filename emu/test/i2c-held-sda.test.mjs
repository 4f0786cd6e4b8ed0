// Scenario: a third chip on the I2C bus pulls SDA low from a point inside
// the clock read of a time page, or the sensor read of the environment page,
// for 2 ms, 50 ms or for ever (let go after a while so the next case can
// run). Wherever the point: no register of either chip changes (these pages
// write none), the pages keep coming while SDA is held, and once the bus is
// free the first read comes back whole and the page after it shows it.
// I2C_SWEEP=full sweeps every microsecond of the clock read.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { KEYS } from '../lib/index.mjs';
import { FaultRig, fmtMs, offsets } from './i2c-fault-cases.mjs';

const FULL = process.env.I2C_SWEEP === 'full';
const HOLDS_MS = [2, 50, Infinity];
const ENV_LINE = /^humidity:-?[\d.]+ , pressure:/;

/**
 * One case for each hold of HOLDS_MS from each `stepUs` of the `which`
 * ('clock' or 'sensor') read: SDA held from there, let go after the hold (a
 * hold for ever after `foreverMs`); `check` is the rest of what rig.run takes.
 */
function holdSdaAcross(rig, which, readUs, stepUs, { foreverMs, ...check }) {
  const { stuck } = rig;
  for (const ms of HOLDS_MS) {
    for (const us of offsets(readUs, stepUs)) {
      rig.run({
        name: `SDA ${fmtMs(ms).padStart(8)} from ${us.toFixed(1).padStart(5)} us of the ${which} read`,
        reads: which === 'clock' ? rig.clockReads : rig.sensorReads, offsetUs: us,
        fault: () => stuck.holdSdaFor(ms * 1000),
        held: () => stuck.holdsSda(), limitMs: Number.isFinite(ms) ? ms + 1 : foreverMs,
        release: () => stuck.releaseSda(),
        ...check,
      });
    }
  }
}

describe('SDA held from a point of the clock read', () => {
  let rig, readUs;
  before(() => {
    rig = new FaultRig();
    readUs = rig.readUs(rig.clockReads);
  });

  it('keeps both chips as they were, the pages coming, and the time right after', (t) => {
    holdSdaAcross(rig, 'clock', readUs, FULL ? 1 : 6, {
      foreverMs: 400,
      maxPageGapMs: 250, // a page takes about 165 ms
      shows: (read) => rig.timePageShows(read),
    });
    t.diagnostic(`clock read ${readUs.toFixed(1)} us; ${rig.table.length} cases; worst bus free to a right page ${rig.worstMs.toFixed(1)} ms`);
    if (FULL) for (const line of rig.table) t.diagnostic(line);
    assert.deepEqual(rig.failures, [], rig.report());
    rig.board.i2c.assertNoOverlap();
    assert.equal(rig.board.halted, null);
  });
});

describe('SDA held from a point of the sensor read', () => {
  let rig, readUs, reference;
  before(() => {
    rig = new FaultRig();
    rig.board.holdKey(KEYS.mode, 100); // a medium hold: the environment page
    reference = rig.board.waitForConsole(ENV_LINE, 3000).input;
    readUs = rig.readUs(rig.sensorReads);
  });

  it('keeps both chips as they were, the pages coming, and the reading right after', (t) => {
    const { board } = rig;
    // The page after the read prints its reading and shows the clock read after it.
    const shows = (read) => {
      let line = null;
      board.runUntil(() => (line = board.lines.find((l) => l.timeUs > read.endUs && ENV_LINE.test(l.text))), 1500);
      if (!line) return 'no reading printed';
      if (line.text !== reference) return `printed ${JSON.stringify(line.text)}`;
      const clock = rig.clockReads.find((r) => r.startUs > read.endUs);
      if (!clock?.whole || clock.bytes.join() !== clock.chip.join()) return 'the clock read after it failed';
      return '';
    };
    holdSdaAcross(rig, 'sensor', readUs, FULL ? 4 : 30, {
      foreverMs: 2500,
      maxPageGapMs: 1500, // a page and its second's pause
      shows, pageMs: 2500,
    });
    t.diagnostic(`sensor read ${readUs.toFixed(1)} us; ${rig.table.length} cases; worst bus free to a right page ${rig.worstMs.toFixed(1)} ms`);
    if (FULL) for (const line of rig.table) t.diagnostic(line);
    assert.deepEqual(rig.failures, [], rig.report());
    board.i2c.assertNoOverlap();
  });
});
