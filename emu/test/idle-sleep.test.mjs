// The stopped display after a very long hold of the mode key: the core
// sleeps until an interrupt instead of spinning through the mode loop; a
// line typed on the console is still answered and the next key still acts
// at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { TIME_LABELS, decodeTime, timeDigits, pageShown, watchClockReads, runOnePage } from './clock-glyphs.mjs';

test('the idle mode sleeps, and the right key brings the time page back at once', () => {
  const board = bootClock({ image: findImage() });
  const reads = watchClockReads(board);
  runOnePage(board, reads, 5000);
  // Well over 1000000 deliveries of the held key's interrupt.
  board.holdKey(KEYS.mode, 2500, { press: { bounce: false }, release: { bounce: false } });
  board.runMs(50);
  const panelBytes = () => board.panels.map((p) => p.dataBytes);
  const bytesAtIdle = panelBytes();
  const active = board.activeCycles, cycles = board.cycles;
  board.runMs(500);
  const busy = (board.activeCycles - active) / (board.cycles - cycles);
  assert.deepEqual(panelBytes(), bytesAtIdle, 'no page drawn while stopped');
  assert.ok(busy < 0.01, `the core executed ${(busy * 100).toFixed(2)} % of the cycles while stopped`);
  // A line typed on the console wakes it too, and is answered at once.
  const typedUs = board.timeUs;
  board.typeConsole('time\r');
  board.waitForConsole(/^time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/, 100);
  assert.ok(board.lines.at(-1).timeUs - typedUs < 5e3, 'answered within 5 ms of the typing');
  assert.deepEqual(panelBytes(), bytesAtIdle, 'still no page drawn');
  // Clean edges: the release is judged 10 ms after it, and the page's
  // clock read follows straight away.
  board.press(KEYS.right, { bounce: false });
  board.runMs(20);
  board.release(KEYS.right, { bounce: false });
  const releasedUs = board.timeUs;
  const read = runOnePage(board, reads, 500);
  const afterUs = read.endUs - releasedUs;
  assert.ok(afterUs > 10e3 && afterUs < 12e3, `the page's read ended ${(afterUs / 1000).toFixed(2)} ms after the release`);
  assert.deepEqual(pageShown(board, TIME_LABELS), timeDigits(decodeTime(read.bytes)));
});
