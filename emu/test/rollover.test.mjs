// Calendar rollovers: the clock chip model's calendar against the Gregorian
// one, then on the emulated board each page run across midnight, month
// ends, 28/29 February, 1999 -> 2000 and 2099 -> 2100. The registers are
// set after start-up (start-up writes the build time over anything set
// before), a few tens of milliseconds before the chip's next tick. Every
// page drawn is compared pixel for pixel with what the bytes it read must
// show, and the readings follow the chip's calendar second by second.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { DS3231 } from '../lib/ds3231.mjs';
import {
  TIME_LABELS, DATE_LABELS, decodeTime, timeDigits, dateDigits, pageShown, watchClockReads,
  runOnePage, mismatches,
} from './clock-glyphs.mjs';
import { fieldPanel } from './ascii-glyphs.mjs';

const fields = ({ year, month, day, hour, minute, second }) => ({ year, month, day, hour, minute, second });

/**
 * The second after `t` on the chip as the firmware reads it: every fourth
 * year of the century is a leap year (00 too), the century flag turns 1999
 * into 2000 and clears at the end of 2099, which then reads as 1900.
 */
function chipNext(t) {
  const n = { ...fields(t) };
  if (++n.second < 60) return n;
  n.second = 0;
  if (++n.minute < 60) return n;
  n.minute = 0;
  if (++n.hour < 24) return n;
  n.hour = 0;
  const leap = n.year % 4 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][n.month - 1];
  if (++n.day <= days) return n;
  n.day = 1;
  if (++n.month <= 12) return n;
  n.month = 1;
  n.year = n.year === 2099 ? 1900 : n.year + 1;
  return n;
}

// ---------------------------------------------------------------- the model
function modelAt(time) {
  const t = { ns: 0 };
  const rtc = new DS3231({ nowNanos: () => t.ns, time });
  return { rtc, tick: () => { t.ns += 1e9; } };
}

test('the clock chip model counts every day of 1998-2002 and 2096-2099 as the Gregorian calendar does', () => {
  for (const [from, to] of [[1998, 2002], [2096, 2099]]) {
    for (let d = new Date(Date.UTC(from, 0, 1)); d.getUTCFullYear() <= to; d = new Date(d.getTime() + 86400e3)) {
      const start = { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate(), hour: 23, minute: 59, second: 59 };
      if (start.year === 2099 && start.month === 12 && start.day === 31) continue; // below
      const { rtc, tick } = modelAt(start);
      const weekday = rtc.reg(3);
      tick();
      const next = new Date(d.getTime() + 86400e3);
      assert.deepEqual(fields(rtc.getTime()), { year: next.getUTCFullYear(), month: next.getUTCMonth() + 1,
        day: next.getUTCDate(), hour: 0, minute: 0, second: 0 }, JSON.stringify(start));
      assert.equal(rtc.reg(3), weekday % 7 + 1, 'day of week counts 1..7');
    }
  }
});

test('after 2099 the century flag clears: 1 January 1900, and its February has a 29th on the chip', () => {
  const { rtc, tick } = modelAt({ year: 2099, month: 12, day: 31, hour: 23, minute: 59, second: 59 });
  assert.equal(rtc.reg(5), 0x92);
  tick();
  assert.equal(rtc.reg(5), 0x01, 'flag clear, January');
  assert.equal(rtc.reg(6), 0x00);
  assert.deepEqual(fields(rtc.getTime()), { year: 1900, month: 1, day: 1, hour: 0, minute: 0, second: 0 });
  rtc.setTime({ year: 1900, month: 2, day: 28, hour: 23, minute: 59, second: 59 });
  tick();
  assert.deepEqual(fields(rtc.getTime()), { year: 1900, month: 2, day: 29, hour: 0, minute: 0, second: 0 });
});

// ----------------------------------------------------------- on the board
let board;
let reads;
before(() => {
  board = bootClock({ image: findImage() });
  reads = watchClockReads(board);
  runOnePage(board, reads, 5000);
});
after(() => board?.i2c.assertNoOverlap());

const TIME_WORDS = ['hour', 'min', 'sec'];
const DATE_WORDS = ['year', 'month', 'day'];

function checkPage(page, read) {
  const t = decodeTime(read.bytes);
  if (page === 'time') assert.deepEqual(pageShown(board, TIME_LABELS), timeDigits(t), JSON.stringify(t));
  else if (page === 'date') assert.deepEqual(pageShown(board, DATE_LABELS), dateDigits(t), JSON.stringify(t));
  else {
    assert.equal(mismatches(board.panels[4], fieldPanel('DATE', DATE_WORDS, [t.year, t.month, t.day])), 0,
      `panel 4 shows ${t.year}-${t.month}-${t.day}`);
    assert.equal(mismatches(board.panels[5], fieldPanel('TIME', TIME_WORDS, [t.hour, t.minute, t.second])), 0,
      `panel 5 shows ${t.hour}:${t.minute}:${t.second}`);
  }
  return fields(t);
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/**
 * Sets the chip to `start` right after one of the page's reads, shortly
 * before its next tick, and runs the page until the readings have passed
 * `until`. Each reading is the one before or up to `step` seconds after it
 * on the chip's calendar (the environment page reads about every 1.17 s).
 */
function acrossRollover(page, start, until) {
  const step = page === 'env' ? 2 : 1;
  runOnePage(board, reads, 3000);
  board.ds3231.setTime(start, { nextTickMs: page === 'env' ? 1250 : 400 });
  const seen = [];
  let passed = false;
  for (let i = 0; i < 10 && !passed; i++) {
    const t = checkPage(page, runOnePage(board, reads, 3000));
    if (seen.length === 0) assert.deepEqual(t, fields(start), 'the first reading after the change');
    else {
      const later = [seen.at(-1)];
      for (let k = 0; k < step; k++) later.push(chipNext(later.at(-1)));
      assert.ok(later.some((l) => same(l, t)), `${JSON.stringify(seen.at(-1))} followed by ${JSON.stringify(t)}`);
      passed = same(t, until) || (step > 1 && same(t, chipNext(until)));
    }
    seen.push(t);
  }
  assert.ok(passed, `reached ${JSON.stringify(until)}: read ${JSON.stringify(seen)}`);
  return seen;
}

const at = (year, month, day, hour = 23, minute = 59, second = 59) => ({ year, month, day, hour, minute, second });

// [page, from, to]
const ROLLOVERS = [
  ['time', at(2022, 12, 3), at(2022, 12, 4, 0, 0, 0)],
  ['date', at(2023, 4, 30), at(2023, 5, 1, 0, 0, 0)],
  ['date', at(2023, 1, 31), at(2023, 2, 1, 0, 0, 0)],
  ['date', at(2023, 2, 28), at(2023, 3, 1, 0, 0, 0)],
  ['date', at(2024, 2, 28), at(2024, 2, 29, 0, 0, 0)],
  ['date', at(2024, 2, 29), at(2024, 3, 1, 0, 0, 0)],
  ['date', at(1999, 12, 31), at(2000, 1, 1, 0, 0, 0)],
  ['date', at(2099, 12, 31), at(1900, 1, 1, 0, 0, 0)],
  ['env', at(2099, 12, 31), at(1900, 1, 1, 0, 0, 0)],
];

const PAGE_KEY = { time: KEYS.right, date: KEYS.left, env: KEYS.mode };

for (const [page, from, to] of ROLLOVERS) {
  test(`${page} page from ${from.year}-${from.month}-${from.day} ${from.hour}:${from.minute}:${from.second}`, () => {
    // The right key turns only the date page into the time page.
    if (page === 'time') board.holdKey(KEYS.left, 20);
    board.holdKey(PAGE_KEY[page], 20);
    const seen = acrossRollover(page, from, to);
    if (page === 'date' && to.year !== from.year) {
      const flag = board.ds3231.reg(5) & 0x80;
      assert.equal(flag, to.year >= 2000 ? 0x80 : 0, 'century flag after the new year');
    }
    assert.ok(seen.length >= 2);
  });
}
