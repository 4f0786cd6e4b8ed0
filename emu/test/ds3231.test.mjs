import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DS3231 } from '../lib/ds3231.mjs';

function clockAt(time) {
  const t = { ns: 0 };
  const rtc = new DS3231({ nowNanos: () => t.ns, time });
  return { rtc, run: (s) => { t.ns += s * 1e9; }, t };
}

// [start, seconds to run, expected]
const rollovers = [
  ['seconds into minutes', { year: 2022, month: 12, day: 3, hour: 18, minute: 2, second: 59 }, 1,
    { year: 2022, month: 12, day: 3, hour: 18, minute: 3, second: 0 }],
  ['minutes into hours', { year: 2022, month: 12, day: 3, hour: 18, minute: 59, second: 59 }, 1,
    { year: 2022, month: 12, day: 3, hour: 19, minute: 0, second: 0 }],
  ['end of a 30-day month', { year: 2023, month: 4, day: 30, hour: 23, minute: 59, second: 59 }, 1,
    { year: 2023, month: 5, day: 1, hour: 0, minute: 0, second: 0 }],
  ['28 February in a common year', { year: 2023, month: 2, day: 28, hour: 23, minute: 59, second: 59 }, 1,
    { year: 2023, month: 3, day: 1, hour: 0, minute: 0, second: 0 }],
  ['28 February in a leap year', { year: 2024, month: 2, day: 28, hour: 23, minute: 59, second: 59 }, 1,
    { year: 2024, month: 2, day: 29, hour: 0, minute: 0, second: 0 }],
  ['29 February in a leap year', { year: 2024, month: 2, day: 29, hour: 23, minute: 59, second: 59 }, 1,
    { year: 2024, month: 3, day: 1, hour: 0, minute: 0, second: 0 }],
  ['2000 is a leap year', { year: 2000, month: 2, day: 28, hour: 23, minute: 59, second: 59 }, 1,
    { year: 2000, month: 2, day: 29, hour: 0, minute: 0, second: 0 }],
  ['new year', { year: 2022, month: 12, day: 31, hour: 23, minute: 59, second: 59 }, 1,
    { year: 2023, month: 1, day: 1, hour: 0, minute: 0, second: 0 }],
  ['a whole day', { year: 2022, month: 12, day: 3, hour: 18, minute: 2, second: 14 }, 86400,
    { year: 2022, month: 12, day: 4, hour: 18, minute: 2, second: 14 }],
];
for (const [name, start, seconds, want] of rollovers) {
  test(`DS3231 rolls over: ${name}`, () => {
    const { rtc, run } = clockAt(start);
    run(seconds);
    const { weekday, ...got } = rtc.getTime();
    assert.deepEqual(got, want);
    assert.ok(weekday >= 1 && weekday <= 7);
  });
}

test('DS3231 century bit toggles when the year rolls from 99 to 00', () => {
  for (const [year, centuryBefore] of [[1999, 0x00], [2099, 0x80]]) {
    const { rtc, run } = clockAt({ year, month: 12, day: 31, hour: 23, minute: 59, second: 59 });
    assert.equal(rtc.reg(5), centuryBefore | 0x12);
    run(1);
    assert.equal(rtc.reg(5), (centuryBefore ^ 0x80) | 0x01);
    assert.equal(rtc.reg(6), 0x00);
  }
});

test('DS3231 day of week runs 1..7 and wraps', () => {
  const { rtc, run } = clockAt({ year: 2022, month: 12, day: 3, hour: 23, minute: 59, second: 59, weekday: 7 });
  run(1);
  assert.equal(rtc.reg(3), 1);
});

test('DS3231 12-hour scale: 11:59:59 PM becomes 12:00:00 AM of the next day', () => {
  const { rtc, run } = clockAt({ year: 2022, month: 12, day: 3 });
  rtc.setReg(2, 0x40 | 0x20 | 0x11); rtc.setReg(1, 0x59); rtc.setReg(0, 0x59);
  run(1);
  assert.equal(rtc.reg(2), 0x40 | 0x12);
  assert.equal(rtc.reg(4), 0x04);
});

function busWrite(rtc, bytes) { rtc.i2cStart(); rtc.i2cConnect(false); for (const b of bytes) rtc.i2cWrite(b); rtc.i2cStop(); }
function busRead(rtc, reg, n) {
  rtc.i2cStart(); rtc.i2cConnect(false); rtc.i2cWrite(reg);
  rtc.i2cStart(); rtc.i2cConnect(true);
  const out = []; for (let i = 0; i < n; i++) out.push(rtc.i2cRead());
  rtc.i2cStop(); return out;
}

test('DS3231 bus: one burst sets 0x00-0x06 and reads back; the pointer wraps 0x12 -> 0x00', () => {
  const { rtc } = clockAt();
  busWrite(rtc, [0x00, 0x14, 0x02, 0x18, 0x06, 0x03, 0x92, 0x22]);
  assert.deepEqual(busRead(rtc, 0, 7), [0x14, 0x02, 0x18, 0x06, 0x03, 0x92, 0x22]);
  const wrapped = busRead(rtc, 0x11, 3);
  assert.equal(wrapped[2], 0x14, 'third byte comes from register 0x00');
});

test('DS3231 bus: a burst is consistent even when a second ticks during it', () => {
  const { rtc, t } = clockAt({ year: 2022, month: 12, day: 31, hour: 23, minute: 59, second: 59, weekday: 6 });
  t.ns = 0.9999e9;
  rtc.i2cStart(); rtc.i2cConnect(false); rtc.i2cWrite(0);
  rtc.i2cStart(); rtc.i2cConnect(true);
  const first = rtc.i2cRead();
  t.ns = 1.5e9; // the year rolls over in the middle of the burst
  const rest = [1, 2, 3, 4, 5, 6].map(() => rtc.i2cRead());
  assert.deepEqual([first, ...rest], [0x59, 0x59, 0x23, 6, 0x31, 0x92, 0x22]);
  assert.equal(rtc.reg(6), 0x23, 'the live registers moved on');
});

test('DS3231 status: the bus can only clear OSF/A2F/A1F; EN32kHz is writable', () => {
  const cases = [
    // [status before, byte written, status after]
    [0x89, 0x88, 0x88],
    [0x89, 0xff, 0x89],
    [0x00, 0x03, 0x00],
    [0x08, 0x00, 0x00],
  ];
  for (const [before, write, after] of cases) {
    const { rtc } = clockAt();
    rtc.setStatus(before);
    busWrite(rtc, [0x0f, write]);
    assert.equal(rtc.status, after, `0x${before.toString(16)} written 0x${write.toString(16)}`);
  }
});

test('DS3231 absent: the address is not acknowledged', () => {
  const rtc = new DS3231({ absent: true });
  assert.equal(rtc.i2cConnect(false), false);
});

test('DS3231 power: a first power-up has OSF set and the power-on registers; a chip with a time kept it', () => {
  const fresh = clockAt();
  assert.deepEqual(Array.from({ length: 7 }, (_, i) => fresh.rtc.reg(i)), [0, 0, 0, 1, 1, 1, 0]);
  assert.equal(fresh.rtc.status, 0x88);
  assert.equal(fresh.rtc.reg(0x0e), 0x1c);
  assert.deepEqual(fresh.rtc.getTime(), { year: 1900, month: 1, day: 1, weekday: 1, hour: 0, minute: 0, second: 0 });
  const kept = clockAt({ year: 2031, month: 7, day: 9, hour: 4, minute: 5, second: 6 });
  assert.equal(kept.rtc.status, 0x08);
});

test('DS3231 power cut: every register and the second\'s phase survive on the cell, and the time runs on', () => {
  const cases = [
    // [what, control register, off ms, seconds later, OSF afterwards]
    ['a 10 s cut', 0x1c, 10000, 10, false],
    ['an instant restart', 0x1c, 0, 0, false],
    ['EOSC set: the oscillator stops on the cell', 0x9c, 10000, 0, true],
  ];
  for (const [what, control, offMs, later, osf] of cases) {
    const before = clockAt({ year: 2031, month: 7, day: 9, hour: 4, minute: 5, second: 6 });
    before.rtc.setReg(0x0e, control);
    before.rtc.setStatus(0x0a); // EN32kHz and A2F as the chip left them
    before.rtc.setReg(0x07, 0x30); // an alarm register
    before.t.ns += 0.4e9; // 0.4 s into the second at the cut
    const state = before.rtc.battery();
    const t = { ns: 0 };
    const after = new DS3231({ nowNanos: () => t.ns, battery: state, offMs });
    assert.equal(after.getTime().second, 6 + later, what);
    assert.equal(after.reg(0x07), 0x30, `${what}: alarm register`);
    assert.equal(after.status, osf ? 0x8a : 0x0a, `${what}: status`);
    t.ns += 0.6e9 - 1e3;
    assert.equal(after.getTime().second, 6 + later, `${what}: the second has not ended yet`);
    t.ns += 2e3;
    assert.equal(after.getTime().second, 7 + later, `${what}: the phase of the second was kept`);
  }
});
