// Every byte of whole time-page passes on the wire, with its D/C level and
// select code, against the stream the panels must get: per panel the column
// and row window, the memory write, the 64,800 bytes of the reference frame
// of its digit and label, and the display-on, all under that panel's select
// code. The pixel bytes go as 16-bit SPI frames, the commands and their
// parameters as 8-bit ones; the panels must not be able to tell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage } from '../lib/index.mjs';
import {
  referenceFrame, TIME_LABELS, decodeTime, timeDigits, watchClockReads, runOnePage,
} from './clock-glyphs.mjs';

const FRAME_BYTES = 64800;
// Portrait window: columns 52..186, rows 40..279.
const WINDOW = [[0x2a, [0x00, 0x34, 0x00, 0xba]], [0x2b, [0x00, 0x28, 0x01, 0x17]]];

/** The bytes one pass must put on the wire: [{byte, dc, code}]. */
function expectedPass(digits, labels) {
  const out = [];
  for (let panel = 0; panel < 6; panel++) {
    const cmd = (byte) => out.push({ byte, dc: false, code: panel });
    const data = (byte) => out.push({ byte, dc: true, code: panel });
    for (const [c, params] of WINDOW) { cmd(c); params.forEach(data); }
    cmd(0x2c);
    const frame = referenceFrame(digits[panel], panel % 2 === 0 ? labels[panel / 2] : null);
    for (const px of frame) { data(px >> 8); data(px & 0xff); }
    cmd(0x29);
  }
  return out;
}

/** Index and description of the first difference between two streams, or null. */
function firstDifference(got, want) {
  const n = Math.max(got.length, want.length);
  for (let i = 0; i < n; i++) {
    const g = got[i], w = want[i];
    if (!g || !w || g.byte !== w.byte || g.dc !== w.dc || g.code !== w.code) {
      return `byte ${i} of ${want.length} (panel ${w?.code}, ${w ? (i % (FRAME_BYTES + 12)) : '-'} into it): ` +
        `got ${JSON.stringify(g)}, want ${JSON.stringify(w)}`;
    }
  }
  return null;
}

test('whole time-page passes: every byte, its D/C and select code as the panels must get them', (t) => {
  const cases = [
    { name: 'an ordinary time', time: { year: 2022, month: 12, day: 3, hour: 18, minute: 2, second: 14, weekday: 6 } },
    { name: 'every digit at its largest', time: { year: 2099, month: 12, day: 31, hour: 23, minute: 59, second: 59, weekday: 4 } },
    { name: 'midnight', time: { year: 2000, month: 1, day: 1, hour: 0, minute: 0, second: 0, weekday: 6 } },
  ];
  const board = bootClock({ image: findImage() });
  const reads = watchClockReads(board);
  board.waitForConsole(/humidity:/, 3000);
  for (const c of cases) {
    board.ds3231.setTime(c.time);
    runOnePage(board, reads); // a page may be under way with the old time
    const stream = [];
    let dataFrames = 0;
    const off = board.onSpiByte((e) => {
      stream.push({ byte: e.byte, dc: e.dc, code: e.code });
      if (e.dc && e.frameStart) dataFrames++;
    });
    const from = reads.length;
    const read = runOnePage(board, reads);
    off();
    // From the end of the last pass to panel 5's display-on: the clock read
    // and the six panels, nothing else.
    assert.equal(reads.length, from + 1, `${c.name}: one clock read a pass`);
    const digits = timeDigits(decodeTime(read.bytes));
    const diff = firstDifference(stream, expectedPass(digits, TIME_LABELS));
    assert.equal(diff, null, `${c.name} (read ${JSON.stringify(decodeTime(read.bytes))}): ${diff}`);
    t.diagnostic(`${c.name}: ${stream.length} bytes as expected, the data bytes in ${dataFrames} SPI frames`);
  }
  assert.deepEqual(board.spiStats.glitches.slice(0, 3), []);
  assert.deepEqual(board.spiStats.formatFaults.slice(0, 3), []);
});
