// The clock on the emulated board: the build time written at boot, the time
// and date pages panel by panel, the clock running across minute and hour
// boundaries, and an absent clock chip. One boot serves the whole file; the
// tests run in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { bootClock, findImage, KEYS, wireFloorUs, frameFloorUs, MODE0_FRAME_GAP_SCK } from '../lib/index.mjs';
import {
  TIME_LABELS, DATE_LABELS, decodeTime, timeDigits, dateDigits, pageShown, watchClockReads,
  runOnePage, lastDisplayOnUs,
} from './clock-glyphs.mjs';

let board;
let reads;
let firstPage;

before(() => {
  board = bootClock({ image: findImage(), ds3231: { time: { year: 2001, month: 2, day: 3, hour: 4, minute: 5, second: 6 } } });
  reads = watchClockReads(board);
  firstPage = runOnePage(board, reads, 5000);
});

after(() => {
  board?.i2c.assertNoOverlap();
});

const isBcd = (b, max) => (b & 0x0f) <= 9 && (b >> 4) <= 9 && (b >> 4) * 10 + (b & 0x0f) <= max;

test('at boot the clock chip gets the build date and time in BCD with the right weekday', (t) => {
  const tx = board.i2c.transactions().filter((x) => x.addr === 0x68);
  const first = tx[0];
  assert.ok(first, 'no transaction with the clock');
  const bytes = first.events.filter((e) => e.type === 'write').map((e) => e.byte);
  assert.equal(bytes.length, 8, `first clock transfer: ${board.i2c.format(first.events)}`);
  assert.equal(bytes[0], 0x00, 'starts at register 0');
  const [, s, m, h, wd, d, mo, y] = bytes;
  assert.ok(isBcd(s, 59) && isBcd(m, 59) && isBcd(h, 23), `time ${bytes.slice(1, 4)}`);
  assert.ok(isBcd(d, 31) && d !== 0, `date byte ${d}`);
  assert.ok(isBcd(mo & 0x1f, 12) && (mo & 0x1f) !== 0 && (mo & 0x60) === 0, `month byte ${mo}`);
  assert.ok(isBcd(y, 99), `year byte ${y}`);
  assert.equal(mo & 0x80, 0x80, 'a build after 1999 sets the century flag');
  const date = decodeTime(bytes.slice(1));
  const utc = new Date(Date.UTC(date.year, date.month - 1, date.day));
  assert.equal(utc.getUTCDate(), date.day, 'a real calendar date');
  assert.equal(wd, utc.getUTCDay(), 'weekday, Sunday 0');
  assert.ok(date.year >= 2024, `build year ${date.year}`);
  t.diagnostic(`build time written: ${date.year}-${date.month}-${date.day} ${date.hour}:${date.minute}:${date.second}, weekday ${wd}`);
  // The texts are local time of the build; an image older than its seed
  // unit shows up here as a large gap.
  const seed = new Date(date.year, date.month - 1, date.day, date.hour, date.minute, date.second);
  const ageS = (statSync(findImage()).mtimeMs - seed.getTime()) / 1000;
  t.diagnostic(`image file written ${ageS.toFixed(0)} s after the build time it carries`);
  // The chip now runs from the build time: the first page shows it.
  const shown = decodeTime(firstPage.bytes);
  assert.equal(shown.year, date.year);
  assert.equal(shown.month, date.month);
  assert.equal(shown.day, date.day);
});

test('one whole time page shows on every panel the digit and label of its read', () => {
  const read = runOnePage(board, reads);
  const time = decodeTime(read.bytes);
  assert.deepEqual(pageShown(board, TIME_LABELS), timeDigits(time), `read ${JSON.stringify(time)}`);
});

function firstPageEndUs() {
  // Panel 5's first display-on after the first page's read.
  for (const c of board.panels[5].commands) if (c.cmd === 0x29 && c.timeUs > firstPage.endUs) return c.timeUs;
  return NaN;
}

test('figures: one time-page pass against the SPI wire time of its six frames', (t) => {
  runOnePage(board, reads);
  const prevEndUs = lastDisplayOnUs(board.panels[5]);
  let bytes = 0, frames = 0;
  const off = board.onSpiByte((e) => {
    if (e.panel === null) return;
    bytes++;
    if (e.frameStart) frames++;
  });
  runOnePage(board, reads);
  off();
  // Pages run back to back: from one page's last display-on to the next is
  // one whole pass, the clock read included.
  const passUs = lastDisplayOnUs(board.panels[5]) - prevEndUs;
  // Two floors: 8 bit times a byte, and 8 a byte plus the PL022's mode-0
  // gap once per frame, the best a real board can do with these frames.
  const floorUs = wireFloorUs(bytes, board.spiHz);
  const gapFloorUs = frameFloorUs(bytes, frames, board.spiHz, MODE0_FRAME_GAP_SCK);
  t.diagnostic(`SPI ${board.spiHz / 1e6} MHz, ${bytes} bytes in ${frames} frames in one pass (${bytes / 6} bytes per panel)`);
  t.diagnostic(`pass ${(passUs / 1000).toFixed(2)} ms, wire floor ${(floorUs / 1000).toFixed(2)} ms, ratio ${(passUs / floorUs).toFixed(3)}`);
  t.diagnostic(`pass ${(passUs / 1000).toFixed(2)} ms, wire floor with the ${MODE0_FRAME_GAP_SCK}-SCK gap per frame ` +
    `${(gapFloorUs / 1000).toFixed(2)} ms, ratio ${(passUs / gapFloorUs).toFixed(3)}`);
  assert.ok(passUs >= gapFloorUs, 'no pass beats the mode-0 bus');
  t.diagnostic(`reset to the end of the first time page: ${(firstPageEndUs() / 1000).toFixed(1)} ms`);
  assert.ok(bytes >= 6 * 64800);
  assert.deepEqual(board.spiStats.formatFaults.slice(0, 3), []);
});

test('the clock runs across a minute and an hour boundary', () => {
  board.ds3231.setTime({ year: 2022, month: 12, day: 3, hour: 18, minute: 59, second: 58, weekday: 6 });
  const seen = [];
  for (let i = 0; i < 60; i++) {
    const read = runOnePage(board, reads);
    const time = decodeTime(read.bytes);
    assert.deepEqual(pageShown(board, TIME_LABELS), timeDigits(time), `read ${JSON.stringify(time)}`);
    const hms = `${time.hour}:${time.minute}:${time.second}`;
    if (seen.at(-1) !== hms) seen.push(hms);
    if (time.hour === 19 && time.second >= 1) break;
  }
  assert.deepEqual(seen, ['18:59:58', '18:59:59', '19:0:0', '19:0:1']);
});

test('the left key brings the date page, drawn panel by panel from its read', () => {
  board.ds3231.setTime({ year: 2022, month: 12, day: 3, hour: 18, minute: 2, second: 14, weekday: 6 });
  board.holdKey(KEYS.left, 20);
  const read = runOnePage(board, reads);
  const date = decodeTime(read.bytes);
  assert.equal(date.year, 2022);
  assert.deepEqual(pageShown(board, DATE_LABELS), dateDigits(date));
  assert.deepEqual(dateDigits(date), [3, 0, 2, 1, 2, 2]);
});

test('the date page of the year 2000', () => {
  board.ds3231.setTime({ year: 2000, month: 1, day: 9, hour: 0, minute: 0, second: 0, weekday: 0 });
  runOnePage(board, reads); // a page that may have read before the change
  const read = runOnePage(board, reads);
  assert.deepEqual(pageShown(board, DATE_LABELS), [9, 0, 1, 0, 0, 0], `read ${JSON.stringify(decodeTime(read.bytes))}`);
});

test('with the clock chip absent every panel shows 0', () => {
  board.ds3231.absent = true;
  runOnePage(board, reads);
  const read = runOnePage(board, reads);
  assert.deepEqual(read.bytes, []);
  assert.deepEqual(pageShown(board, DATE_LABELS), [0, 0, 0, 0, 0, 0]);
  board.holdKey(KEYS.right, 20); // date -> time
  runOnePage(board, reads);
  runOnePage(board, reads);
  assert.deepEqual(pageShown(board, TIME_LABELS), [0, 0, 0, 0, 0, 0]);
  board.ds3231.absent = false;
});
