// A clock read cut off after some of its bytes came: a device holds SCL low
// after the read's third data byte for longer than the driver's deadline.
// The page drawn from that read shows what the clock driver makes of a chip
// that does not answer (00, 00, 00), never the bytes that came mixed with
// zeros for the rest; the next read is drawn exactly again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage } from '../lib/index.mjs';
import { StuckBusDevice } from '../lib/devices/i2c-stuck-device.mjs';
import { TIME_LABELS, pageShown, timeDigits, decodeTime, watchClockReads, lastDisplayOnUs } from './clock-glyphs.mjs';

test('a clock read that fails half-way draws the page of an absent clock, not a mix', () => {
  const board = bootClock({ image: findImage(), ds3231: { time: { year: 2024, month: 5, day: 6, hour: 17, minute: 38, second: 50 } } });
  board.waitForConsole(/humidity:/, 3000);
  board.ds3231.setTime({ year: 2024, month: 5, day: 6, hour: 17, minute: 38, second: 50 });
  const stuck = board.i2c.attachLineDevice(new StuckBusDevice({ timer: board.timers, nowUs: board.nowUs }));
  const reads = watchClockReads(board);
  board.runMs(50);
  let bytes = 0, cutUs = null;
  board.i2c.onEvent((e) => {
    if (cutUs !== null) return;
    if (e.type === 'start') bytes = 0;
    if (e.type === 'read' && ++bytes === 3) {
      cutUs = e.timeUs;
      stuck.stretchAfterNextByte(5000);
    }
  });
  assert.ok(board.runUntil(() => cutUs !== null && lastDisplayOnUs(board.panels[5]) > cutUs, 1000), 'the page of the cut read');
  assert.deepEqual(pageShown(board, TIME_LABELS), [0, 0, 0, 0, 0, 0]);
  const from = reads.length;
  assert.ok(board.runUntil(() => reads.length > from + 1 && lastDisplayOnUs(board.panels[5]) > reads[from + 1].endUs, 1000));
  assert.deepEqual(pageShown(board, TIME_LABELS), timeDigits(decodeTime(reads[from + 1].bytes)));
  board.i2c.assertNoOverlap();
});
