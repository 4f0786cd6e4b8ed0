// The clock pages draw each panel into the one image while the frame of the
// panel before is still going out of it. Keys held at seeded random moments
// stop the loop anywhere in that (the key interrupt runs back to back while
// a key is down, the DMA goes on); every frame any panel takes must still be,
// byte for byte, the reference frame of its own digit and label from the
// clock read of its pass.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { seededRandom } from '../lib/seeded-random.mjs';
import {
  referenceFrame, TIME_LABELS, DATE_LABELS, decodeTime, timeDigits, dateDigits, watchClockReads,
} from './clock-glyphs.mjs';

const RAMWR = 0x2c;
const FRAME_BYTES = 64800;
// Neighbouring panels show different digits: a frame torn between two
// panels' drawings cannot pass for either.
const START = { year: 2022, month: 12, day: 3, hour: 18, minute: 2, second: 14, weekday: 6 };

const frameBytes = (pixels) => {
  const out = new Uint8Array(FRAME_BYTES);
  pixels.forEach((px, i) => { out[2 * i] = px >> 8; out[2 * i + 1] = px & 0xff; });
  return out;
};

/** The frames a panel may take after `read`: its time-page and date-page frames. */
function allowedFrames(read, panel) {
  const t = decodeTime(read.bytes);
  const label = (labels) => (panel % 2 === 0 ? labels[panel / 2] : null);
  return [
    { page: 'time', bytes: frameBytes(referenceFrame(timeDigits(t)[panel], label(TIME_LABELS))) },
    { page: 'date', bytes: frameBytes(referenceFrame(dateDigits(t)[panel], label(DATE_LABELS))) },
  ];
}

test('keys held at random moments of the pages: every frame of every panel is its own reference frame', (t) => {
  const board = bootClock({ image: findImage() });
  const reads = watchClockReads(board);
  board.waitForConsole(/humidity:/, 3000);
  board.ds3231.setTime(START); // after start-up, which writes the build time

  // Every panel's frames: the data bytes after a RAMWR, up to the next command.
  const open = new Map(); // panel -> {bytes, n, read}
  const frames = [];
  board.onSpiByte((e) => {
    if (e.panel === null) return;
    if (!e.dc) {
      const f = open.get(e.panel);
      if (f) frames.push({ panel: e.panel, ...f });
      open.delete(e.panel);
      if (e.byte === RAMWR) open.set(e.panel, { bytes: new Uint8Array(FRAME_BYTES), n: 0, read: reads.at(-1), startUs: e.endUs });
      return;
    }
    const f = open.get(e.panel);
    if (!f) return;
    if (f.n < FRAME_BYTES) f.bytes[f.n] = e.byte;
    f.n++;
  });
  assert.ok(board.runUntil(() => reads.length >= 2, 1000), 'the time page is running');

  const random = seededRandom(0x5eed);
  const keys = [KEYS.left, KEYS.right];
  let holds = 0;
  for (let i = 0; i < 48; i++) {
    board.runMs(0.5 + random() * 100);
    board.holdKey(keys[Math.floor(random() * keys.length)], 0.2 + random() * 12);
    holds++;
  }
  board.runMs(200);

  const pages = { time: 0, date: 0 };
  const checked = frames.filter((f) => f.read);
  for (const f of checked) {
    const what = `panel ${f.panel}, frame from ${(f.startUs / 1000).toFixed(3)} ms`;
    assert.equal(f.n, FRAME_BYTES, `${what}: a whole frame`);
    const match = allowedFrames(f.read, f.panel).find((a) => a.bytes.every((b, k) => b === f.bytes[k]));
    if (!match) {
      const ref = allowedFrames(f.read, f.panel);
      const firstBad = ref.map((a) => a.bytes.findIndex((b, k) => b !== f.bytes[k]));
      assert.fail(`${what}: neither its time nor its date frame (first differing byte ${firstBad.join(' / ')}, ` +
        `row ${firstBad.map((k) => Math.floor(k / 270)).join(' / ')}) for the read ${JSON.stringify(decodeTime(f.read.bytes))}`);
    }
    pages[match.page]++;
  }
  t.diagnostic(`${holds} holds, ${checked.length} frames checked (${pages.time} of the time page, ${pages.date} of the date page)`);
  assert.ok(pages.time >= 60 && pages.date >= 30, `both pages drawn often: ${JSON.stringify(pages)}`);
  assert.deepEqual(board.spiStats.glitches.slice(0, 3), []);
  assert.deepEqual(board.spiStats.formatFaults.slice(0, 3), []);
});
