import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BME280, packAdc, packCalibration, compensate, DEFAULT_CALIB } from '../lib/bme280.mjs';

// A tiny alarm service standing in for the emulator's clock.
function fakeTime() {
  const t = { ns: 0, alarms: [] };
  t.timer = {
    schedule: (ns, fn) => { const a = { at: t.ns + ns, fn }; t.alarms.push(a); return a; },
    cancel: (a) => { t.alarms = t.alarms.filter((x) => x !== a); },
  };
  t.advance = (ms) => {
    const end = t.ns + ms * 1e6;
    for (;;) {
      t.alarms.sort((a, b) => a.at - b.at);
      const a = t.alarms[0];
      if (!a || a.at > end) break;
      t.alarms.shift(); t.ns = a.at; a.fn();
    }
    t.ns = end;
  };
  return t;
}

function write(dev, reg, value) { dev.i2cStart(); dev.i2cConnect(false); dev.i2cWrite(reg); dev.i2cWrite(value); dev.i2cStop(); }
function read(dev, reg, n) {
  dev.i2cStart(); dev.i2cConnect(false); dev.i2cWrite(reg);
  dev.i2cStart(); dev.i2cConnect(true);
  const out = []; for (let i = 0; i < n; i++) out.push(dev.i2cRead());
  dev.i2cStop(); return out;
}

test('burst layout: 20-bit pressure and temperature, 16-bit humidity', () => {
  const bytes = packAdc({ adc_P: 0x655ac, adc_T: 0x7e2f1, adc_H: 0x6d60 });
  assert.deepEqual(bytes, [0x65, 0x5a, 0xc0, 0x7e, 0x2f, 0x10, 0x6d, 0x60]);
});

test('calibration registers: dig_H4 and dig_H5 share 0xE5 as nibbles', () => {
  const regs = new Uint8Array(256);
  packCalibration(regs, { ...DEFAULT_CALIB, dig_H4: 0xf3b, dig_H5: 0x81a, dig_T2: -2 });
  assert.deepEqual([regs[0xe4], regs[0xe5], regs[0xe6]], [0xf3, 0xab, 0x81]);
  assert.deepEqual([regs[0x8a], regs[0x8b]], [0xfe, 0xff], 'signed values little-endian');
});

test('identity, version and calibration read back over the bus', () => {
  const dev = new BME280({ chipId: 0x58, version: 0x42 });
  assert.deepEqual(read(dev, 0xd0, 2), [0x58, 0x42]);
  const [lo, hi] = read(dev, 0x88, 2);
  assert.equal(lo | (hi << 8), DEFAULT_CALIB.dig_T1);
});

test('data registers hold reset values until the first measurement has finished', () => {
  const t = fakeTime();
  const adc = { adc_P: 0x655ac, adc_T: 0x7e2f1, adc_H: 0x6d60 };
  const dev = new BME280({ nowNanos: () => t.ns, timer: t.timer, adc });
  const reset = [0x80, 0, 0, 0x80, 0, 0, 0x80, 0];
  assert.deepEqual(read(dev, 0xf7, 8), reset);
  write(dev, 0xf2, 0x01);
  write(dev, 0xf5, 0xa0); // in sleep mode, so it is taken
  write(dev, 0xf4, 0x27); // x1 x1, normal mode: 8 ms typical
  t.advance(7.9);
  assert.deepEqual(read(dev, 0xf7, 8), reset, 'still measuring');
  t.advance(0.2);
  assert.deepEqual(read(dev, 0xf7, 8), packAdc(adc));
  dev.setAdc({ adc_H: 0x1234 });
  t.advance(1000); // standby 1000 ms then the next 8 ms measurement
  assert.deepEqual(read(dev, 0xfd, 2), [0x6d, 0x60]);
  t.advance(10);
  assert.deepEqual(read(dev, 0xfd, 2), [0x12, 0x34]);
});

test('humidity oversampling takes effect only with a ctrl_meas write; skipped values read as reset', () => {
  const t = fakeTime();
  const dev = new BME280({ nowNanos: () => t.ns, timer: t.timer });
  write(dev, 0xf4, 0x25); // forced mode, ctrl_hum still 0: humidity skipped
  write(dev, 0xf2, 0x01); // too late for this measurement
  t.advance(20);
  assert.deepEqual(read(dev, 0xfd, 2), [0x80, 0x00]);
  assert.equal(read(dev, 0xf4, 1)[0] & 3, 0, 'forced mode returns to sleep');
});

test('config is taken in sleep mode and ignored in normal mode, as the chip may', () => {
  const t = fakeTime();
  const cases = [
    { order: [[0xf2, 0x01], [0xf5, 0xa0], [0xf4, 0x27]], config: 0xa0, ignored: 0, standbyMs: 1000 },
    { order: [[0xf2, 0x01], [0xf4, 0x27], [0xf5, 0xa0]], config: 0x00, ignored: 1, standbyMs: 0.5 },
    { order: [[0xf2, 0x01], [0xf4, 0x27], [0xf5, 0xa0]], config: 0xa0, ignored: 0, standbyMs: 1000, take: true },
  ];
  for (const c of cases) {
    const dev = new BME280({ nowNanos: () => t.ns, timer: t.timer, configInNormalMode: c.take ? 'take' : 'ignore' });
    for (const [reg, value] of c.order) write(dev, reg, value);
    assert.equal(read(dev, 0xf5, 1)[0], c.config, JSON.stringify(c));
    assert.equal(dev.ignoredWrites, c.ignored);
    assert.equal(dev.writesLog.length, 3, 'every write is logged, taken or not');
    // normal mode measures every 8 ms + t_standby
    const before = dev.measurements;
    t.advance(10 * (8 + c.standbyMs));
    assert.ok(Math.abs(dev.measurements - before - 10) <= 1, `${dev.measurements - before} measurements, ${JSON.stringify(c)}`);
  }
});

test('a write is register/value pairs', () => {
  const dev = new BME280();
  dev.i2cStart(); dev.i2cConnect(false);
  for (const b of [0xf2, 0x05, 0xf5, 0xa0]) dev.i2cWrite(b);
  dev.i2cStop();
  assert.deepEqual([read(dev, 0xf2, 1)[0], read(dev, 0xf5, 1)[0]], [0x05, 0xa0]);
});

test('reference compensation gives the datasheet example figures', () => {
  const r = compensate({ adc_T: 519888, adc_P: 415148, adc_H: 0 });
  assert.equal(r.temperature, 25.08);
  // the integer formula agrees with the datasheet's floating-point example to a few hundredths
  assert.ok(Math.abs(r.pressure - 100653.27) < 0.05, `pressure ${r.pressure}`);
  assert.equal(r.humidity, 0, 'adc_H 0 clamps at 0 %');
  assert.equal(compensate({ adc_T: 519888, adc_P: 415148, adc_H: 0xffff }).humidity, 100);
  assert.equal(compensate({ adc_T: 16 * DEFAULT_CALIB.dig_T1, adc_P: 0, adc_H: 0 }).temperature, 0);
});
