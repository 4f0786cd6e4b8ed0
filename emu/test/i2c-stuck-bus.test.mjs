// Scenario: a device on the I2C bus that holds SCL or SDA low. The clock
// keeps drawing its pages while the bus is stuck (with the values of a clock
// chip that does not answer), frees the bus by hand, and shows the chip's
// time again once the bus is free, without two transactions ever sharing it.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage } from '../lib/index.mjs';
import { StuckBusDevice } from '../lib/devices/i2c-stuck-device.mjs';
import { TIME_LABELS, pageShown, timeDigits, decodeTime, watchClockReads, lastDisplayOnUs } from './clock-glyphs.mjs';

describe('a device that holds the I2C lines low', () => {
  let board, stuck, reads;
  const handEdges = [];
  before(() => {
    board = bootClock({ image: findImage() });
    board.waitForConsole(/humidity:/, 3000);
    stuck = board.i2c.attachLineDevice(new StuckBusDevice({ timer: board.timers, nowUs: board.nowUs }));
    // SCL edges made by hand (GPIO 7 in the SIO function), for their timing
    const byHand = () => board.rp2040.gpio[7].functionSelect === 5;
    board.i2c.attachLineDevice({
      sclRise: () => { if (byHand()) handEdges.push({ us: board.timeUs, high: true }); },
      sclFall: () => { if (byHand()) handEdges.push({ us: board.timeUs, high: false }); },
    });
    reads = watchClockReads(board);
    board.runMs(50);
  });

  const frames = () => board.panels[0].ramWrites;
  /** Runs until a whole page has gone out after `us`; returns the digits it shows. */
  const pageAfter = (us) => {
    assert.ok(board.runUntil(() => lastDisplayOnUs(board.panels[5]) > us, 1000), `no page after ${us} us`);
    return pageShown(board, TIME_LABELS);
  };
  /** The clock read after `us` that came back whole, and the page drawn from it. */
  const answeredRead = (us) => {
    let read = null;
    assert.ok(board.runUntil(() => (read = reads.find((r) => r.endUs > us && r.bytes.length === 7)), 1000),
      `the clock chip never answered again:\n${board.i2c.format(board.i2c.log.slice(-12))}`);
    return { read, page: pageAfter(read.endUs) };
  };

  // SCL held: nothing can free it, each wait runs out and the controller is reset.
  const timedOut = (t0) => assert.ok(board.i2c.log.some((e) => e.type === 'reset' && e.timeUs > t0),
    'no time-out reset the controller');
  // SDA held: nine pulses by hand and a STOP on the wire. Each phase of the
  // clock by hand is as long as standard mode asks, whatever the timer's
  // rounding: low at least 4.7 us, high at least 4.0 us.
  const clockedFree = (t0, edges0) => {
    assert.equal(stuck.edgesSeen - edges0, 9, 'SCL pulses the stuck device saw');
    assert.ok(board.i2c.log.some((e) => e.type === 'stop' && e.gpio && e.timeUs > t0), 'no STOP made by hand');
    const edges = handEdges.filter((e) => e.us > t0);
    const phases = { low: [], high: [] };
    for (let i = 1; i < edges.length; i++) {
      if (edges[i].high === edges[i - 1].high) continue;
      phases[edges[i].high ? 'low' : 'high'].push(edges[i].us - edges[i - 1].us);
    }
    assert.ok(phases.low.length >= 9, `${phases.low.length} low phases by hand`);
    assert.ok(Math.min(...phases.low) >= 4.7, `SCL low for ${Math.min(...phases.low).toFixed(2)} us`);
    assert.ok(Math.min(...phases.high) >= 4.0, `SCL high for ${Math.min(...phases.high).toFixed(2)} us`);
  };

  const cases = [
    {
      name: 'SCL held low for 400 ms after a byte (clock stretching gone wrong)',
      fault: () => stuck.stretchAfterNextByte(400e3),
      holdMs: 400,
      stuck: () => stuck.holdsScl(),
      freed: timedOut,
    },
    {
      name: 'SDA held low before a START until nine SCL pulses',
      fault: () => stuck.holdSda(9),
      holdMs: 300,
      stuck: () => stuck.holdsSda(),
      freed: clockedFree,
    },
    {
      name: 'SDA grabbed just before the STOP of a clock read',
      fault: () => stuck.holdSda(9, { at: 'stop' }),
      holdMs: 300,
      stuck: () => stuck.holdsSda(),
      freed: clockedFree,
    },
  ];

  for (const c of cases) {
    it(`${c.name}: the pages keep coming, the bus is freed, the time comes back`, () => {
      const t0 = board.timeUs;
      const f0 = frames();
      const edges0 = stuck.edgesSeen;
      c.fault();
      board.runMs(c.holdMs);
      assert.ok(frames() - f0 >= 2, `${frames() - f0} frames on panel 0 in ${c.holdMs} ms with the bus stuck`);
      assert.ok(board.runUntil(() => !c.stuck(), 200), 'the device still holds the line');
      c.freed(t0, edges0);
      const { read, page } = answeredRead(board.timeUs);
      assert.deepEqual(page, timeDigits(decodeTime(read.bytes)));
      board.i2c.assertNoOverlap();
    });
  }

  it('while SCL stays held, every page shows the values of a clock that does not answer', () => {
    stuck.holdScl(Infinity);
    const t0 = board.timeUs;
    const f0 = frames();
    board.runMs(50); // the pass under way finishes
    assert.deepEqual(pageAfter(board.timeUs), [0, 0, 0, 0, 0, 0]);
    board.runMs(300);
    assert.ok(frames() - f0 >= 3, `${frames() - f0} frames in 350 ms`);
    stuck.releaseScl();
    const { read, page } = answeredRead(board.timeUs);
    assert.deepEqual(page, timeDigits(decodeTime(read.bytes)));
    // the first wait that ran out reset the controller; later transfers find the bus still taken
    assert.ok(board.i2c.log.some((e) => e.type === 'reset' && e.timeUs > t0));
    board.i2c.assertNoOverlap();
    assert.equal(board.halted, null);
  });
});
