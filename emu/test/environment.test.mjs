// End to end: the sensor reading at start-up and the environment page that
// the mode key brings, on the emulated board.
//
// Expected readings are computed here from the virtual sensor's calibration
// and raw values with the datasheet's integer formulas (32-bit wrapping via
// Math.imul and |0, the 64-bit pressure in BigInt, single precision via
// Math.fround), formatted like printf's %.Nf from the exact binary value.
// Expected panels are rendered from the glyph tables in fonts/font12.cpp,
// font16.cpp and font24.cpp and compared pixel for pixel.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { renderText as render, W } from './ascii-glyphs.mjs';

// ------------------------------------------------------------ compensation
const i32 = (v) => v | 0;
const s64 = (v) => BigInt.asIntN(64, v);

function fineTemperature(c, adcT) {
  const a = Math.imul(i32((adcT >> 3) - (c.dig_T1 << 1)), c.dig_T2) >> 11;
  const d = i32((adcT >> 4) - c.dig_T1);
  const b = Math.imul(Math.imul(d, d) >> 12, c.dig_T3) >> 14;
  return i32(a + b);
}

function temperature(fine) {
  return Math.fround(Math.fround(i32(Math.imul(fine, 5) + 128) >> 8) / 100);
}

function pressurePa(c, adcP, fine) {
  const B = BigInt;
  const a = B(fine) - 128000n;
  let b = s64(a * a * B(c.dig_P6));
  b = s64(b + s64(s64(a * B(c.dig_P5)) << 17n));
  b = s64(b + s64(B(c.dig_P4) << 35n));
  let d = s64((s64(a * a * B(c.dig_P3)) >> 8n) + s64(s64(a * B(c.dig_P2)) << 12n));
  d = s64(s64(((1n << 47n) + d) * B(c.dig_P1)) >> 33n);
  if (d === 0n) return 0;
  let p = 1048576n - B(adcP);
  p = s64(s64(s64(p << 31n) - b) * 3125n);
  p = d === -1n ? s64(-p) : p / d; // BigInt division truncates toward zero
  const e = s64(s64(B(c.dig_P9) * (p >> 13n)) * (p >> 13n)) >> 25n;
  const f = s64(B(c.dig_P8) * p) >> 19n;
  p = s64((s64(p + e + f) >> 8n) + (B(c.dig_P7) << 4n));
  return Math.fround(Math.fround(Number(p)) * 0.00390625);
}

function humidity(c, adcH, fine) {
  let x = i32(fine - 76800);
  const a = i32(i32(i32((adcH << 14) - (c.dig_H4 << 20)) - Math.imul(c.dig_H5, x)) + 16384) >> 15;
  const h6 = Math.imul(x, c.dig_H6) >> 10;
  const h3 = i32((Math.imul(x, c.dig_H3) >> 11) + 32768);
  let b = i32((Math.imul(h6, h3) >> 10) + 2097152);
  b = i32(Math.imul(b, c.dig_H2) + 8192) >> 14;
  x = Math.imul(a, b);
  const t = x >> 15;
  x = i32(x - (Math.imul(Math.imul(t, t) >> 7, c.dig_H1) >> 4));
  x = Math.min(Math.max(x, 0), 419430400);
  return Math.fround(Math.fround(x >> 12) * 0.0009765625);
}

function altitude(hPa) {
  const r = Math.fround(hPa / 1013);
  return Math.fround((1 - Math.pow(r, 0.190294957)) * 44330);
}

/** The four readings as the firmware forms them: temperature, humidity, hPa, metres. */
function reading(calib, adc) {
  const fine = fineTemperature(calib, adc.adc_T);
  const t = temperature(fine);
  const h = humidity(calib, adc.adc_H, fine);
  const p = Math.fround(pressurePa(calib, adc.adc_P, fine) / 100);
  return { t, h, p, a: altitude(p) };
}

/** printf's %.Nf: the exact binary value rounded half to even. */
function fixed(x, n) {
  const neg = x < 0 || Object.is(x, -0);
  const view = new DataView(new ArrayBuffer(8));
  view.setFloat64(0, Math.abs(x));
  const hi = view.getUint32(0), lo = view.getUint32(4);
  const expBits = (hi >>> 20) & 0x7ff;
  let mant = (BigInt(hi & 0xfffff) << 32n) | BigInt(lo);
  let e = -1074;
  if (expBits !== 0) { mant |= 1n << 52n; e = expBits - 1075; }
  let num = mant * 10n ** BigInt(n), den = 1n;
  if (e >= 0) num <<= BigInt(e); else den <<= BigInt(-e);
  let q = num / den;
  const r = num - q * den;
  if (2n * r > den || (2n * r === den && (q & 1n) === 1n)) q += 1n;
  let s = q.toString().padStart(n + 1, '0');
  if (n) s = `${s.slice(0, -n)}.${s.slice(-n)}`;
  return (neg ? '-' : '') + s;
}

/** What a panel shows for a number: one more decimal, then cut. */
function cut(x, digits) {
  const s = fixed(x, digits + 1);
  return s.slice(0, digits === 0 ? -2 : -1);
}

const startLine = (r) =>
  `humidity:${fixed(r.h, 2)}, pressure:${fixed(r.p, 2)},temperature:${fixed(r.t, 2)}, altitude:${fixed(r.a, 2)}`;
const pageLine = (r) =>
  `humidity:${fixed(r.h, 2)} , pressure:${fixed(r.p, 2)} ,temperature:${fixed(r.t, 2)} , altitude:${fixed(r.a, 2)}`;
const PAGE_LINE = /^humidity:-?[\d.]+ , pressure:/;

function expectedPanels(r, date, time) {
  const value = (heading, v) => [
    { x: 25, y: 50, text: heading, font: 'Font24' },
    { x: 25, y: 75, text: cut(v, 2), font: 'Font12' },
  ];
  const fields = (heading, words, numbers) => [
    { x: 25, y: 50, text: heading, font: 'Font24' },
    ...words.flatMap((w, i) => [
      { x: 25, y: 75 + 50 * i, text: w, font: 'Font16' },
      { x: 25, y: 100 + 50 * i, text: cut(numbers[i], 0), font: 'Font12' },
    ]),
  ];
  return [
    value('TEMP', r.t), value('HUM', r.h), value('PRESS', r.p), value('ALT', r.a),
    fields('DATE', ['year', 'month', 'day'], date),
    fields('TIME', ['hour', 'min', 'sec'], time),
  ].map(render);
}

function assertPanelsShow(board, frames) {
  frames.forEach((frame, i) => {
    const shown = board.panels[i].visible();
    const bad = shown.findIndex((v, k) => v !== frame[k]);
    assert.equal(bad, -1, bad < 0 ? '' :
      `panel ${i} differs first at (${bad % W}, ${Math.floor(bad / W)}): ` +
      `0x${shown[bad].toString(16)} instead of 0x${frame[bad].toString(16)}`);
  });
}

// ------------------------------------------------------------------ board
const unbcd = (b) => (b >> 4) * 10 + (b & 0xf);

/** Date and time from the last 7-byte read of the clock chip's registers. */
function lastClockRead(board) {
  const reads = board.i2c.transactions()
    .filter((t) => t.addr === 0x68)
    .map((t) => t.events.filter((e) => e.type === 'read').map((e) => e.byte))
    .filter((b) => b.length === 7);
  assert.ok(reads.length > 0, 'the page read the clock');
  const [s, m, h, , d, mo, y] = reads.at(-1);
  return {
    date: [(mo & 0x80 ? 2000 : 1900) + unbcd(y), unbcd(mo & 0x1f), unbcd(d)],
    time: [unbcd(h & 0x3f), unbcd(m), unbcd(s)],
  };
}

const frameEnds = (board, panel, fromUs) =>
  board.panels[panel].commands.filter((c) => c.cmd === 0x29 && c.timeUs >= fromUs).map((c) => c.timeUs);

/** Address of a data symbol in the ELF image's symbol table. */
function symbolAddress(path, name) {
  const elf = readFileSync(path);
  const shoff = elf.readUInt32LE(0x20), shentsize = elf.readUInt16LE(0x2e), shnum = elf.readUInt16LE(0x30);
  const section = (i) => {
    const o = shoff + i * shentsize;
    return { type: elf.readUInt32LE(o + 4), offset: elf.readUInt32LE(o + 16), size: elf.readUInt32LE(o + 20),
      link: elf.readUInt32LE(o + 24), entsize: elf.readUInt32LE(o + 36) };
  };
  for (let i = 0; i < shnum; i++) {
    const sym = section(i);
    if (sym.type !== 2) continue; // SHT_SYMTAB
    const str = section(sym.link);
    for (let o = sym.offset; o < sym.offset + sym.size; o += sym.entsize) {
      const nameAt = str.offset + elf.readUInt32LE(o);
      const end = elf.indexOf(0, nameAt);
      if (elf.toString('latin1', nameAt, end) === name) return elf.readUInt32LE(o + 4);
    }
  }
  return null;
}

/**
 * Holds the mode key for a medium hold, waits for the first page line and
 * for that pass's sixth panel, and returns the line. 100 ms are tens of
 * thousands of deliveries of the level interrupt: above 1000 and far below
 * the 1000000 of a long hold, which the count read just before the release
 * confirms.
 */
function enterEnvironmentPage(board) {
  const before = board.lines.length;
  board.press(KEYS.mode);
  board.runMs(100);
  const count = board.rp2040.readUint32(MODE_COUNT_ADDRESS);
  assert.ok(count > 1000 && count <= 1000000, `${count} deliveries in the hold`);
  board.release(KEYS.mode);
  const ok = board.runUntil((b) => b.lines.slice(before).some((l) => PAGE_LINE.test(l.text)), 3000);
  assert.ok(ok, `no page line; console tail: ${board.console.slice(-300)}`);
  const line = board.lines.slice(before).find((l) => PAGE_LINE.test(l.text));
  assert.ok(board.runUntil((b) => frameEnds(b, 5, line.timeUs).length > 0, 1000), 'sixth panel drawn');
  return line;
}

const MODE_COUNT_ADDRESS = symbolAddress(findImage(), 'mode_Press_Time');
assert.ok(MODE_COUNT_ADDRESS, 'the image names the mode key hold count');

const SAMPLE_CALIB = {
  dig_T1: 27504, dig_T2: 26435, dig_T3: -1000,
  dig_P1: 36477, dig_P2: -10685, dig_P3: 3024, dig_P4: 2855, dig_P5: 140,
  dig_P6: -7, dig_P7: 15500, dig_P8: -14600, dig_P9: 6000,
  dig_H1: 75, dig_H2: 362, dig_H3: 0, dig_H4: 313, dig_H5: 50, dig_H6: 30,
};

// 25.08 degC, 54.997 %RH (console 55.00, panel 54.99), 1006.53 hPa, 53.998 m.
describe('environment readings at start-up and on the page', () => {
  const adc = { adc_T: 519888, adc_P: 415148, adc_H: 30000 };
  const expected = reading(SAMPLE_CALIB, adc);
  let board, line;
  // Each transfer to a panel as it begins: the panel and how many page lines
  // the firmware had written to the console by then.
  const transfers = [];

  before(() => {
    board = bootClock({ image: findImage(), bme280: { calib: SAMPLE_CALIB, adc, version: 0x10 } });
    board.waitForConsole(/humidity:/, 3000);
    let last = null;
    board.onSpiByte((e) => {
      if (e.panel === last) return;
      last = e.panel;
      const queued = board.consoleQueued.split('\n').filter((l) => PAGE_LINE.test(l)).length;
      transfers.push({ panel: e.panel, queued, timeUs: e.timeUs });
    });
    board.ds3231.setTime({ year: 2022, month: 12, day: 3, hour: 18, minute: 2, second: 14 });
    line = enterEnvironmentPage(board);
  });

  it('prints the version and then the start-up reading of the virtual sensor', () => {
    assert.equal(fixed(expected.h, 2), '55.00', 'the humidity rounds up on the console');
    const startUp = board.lines.find((l) => /humidity:/.test(l.text));
    assert.equal(startUp.text, `BME280 VERSION = 16${startLine(expected)}`);
  });

  it('configures the sensor: humidity x1, 1000 ms standby while asleep, then x1/x1 normal mode', () => {
    const writes = board.bme280.writesLog.map((w) => [w.reg, w.value]);
    assert.deepEqual(writes.slice(0, 3), [[0xf2, 0x01], [0xf5, 0xa0], [0xf4, 0x27]]);
    assert.equal(writes.length, 3);
    // the chip may drop a config write in normal mode; this one must have been taken
    assert.equal(board.bme280.ignoredWrites, 0);
    assert.equal(board.bme280.regs[0xf5], 0xa0);
    assert.equal(board.bme280.regs[0xf4], 0x27);
  });

  it('prints the page line with each value after its label', () => {
    assert.equal(line.text, pageLine(expected));
  });

  it('shows temperature, humidity, pressure, altitude, date and time, cut to their decimals', () => {
    assert.equal(cut(expected.h, 2), '54.99');
    const { date, time } = lastClockRead(board);
    assert.deepEqual(date, [2022, 12, 3]);
    assert.deepEqual(time.slice(0, 2), [18, 2]);
    assertPanelsShow(board, expectedPanels(expected, date, time));
  });

  it('prints one line per pass, before any panel of its pass, about once a second', () => {
    board.runMs(3500);
    const lines = board.lines.filter((l) => PAGE_LINE.test(l.text));
    assert.ok(lines.length >= 3, `${lines.length} passes`);
    for (const l of lines) assert.equal(l.text, pageLine(expected));
    // Every page pass sends panels 0 to 5 once each, and the line of pass k
    // was written before its panel 0 and no other line until its panel 5.
    const passes = transfers.filter((t) => t.queued > 0);
    const complete = Math.floor(passes.length / 6);
    assert.ok(complete >= 3, `${complete} complete passes`);
    for (let k = 0; k < complete; k++) {
      const pass = passes.slice(6 * k, 6 * k + 6);
      assert.deepEqual(pass.map((t) => t.panel), [0, 1, 2, 3, 4, 5], `pass ${k}`);
      assert.deepEqual(pass.map((t) => t.queued), Array(6).fill(k + 1), `lines written by pass ${k}`);
    }
    for (let k = 1; k < lines.length; k++) {
      const gap = (lines[k].timeUs - lines[k - 1].timeUs) / 1000;
      assert.ok(gap > 1000 && gap < 1400, `passes ${gap.toFixed(1)} ms apart`);
    }
    board.i2c.assertNoOverlap();
  });
});

// t_fine -17920 is -3.50 degC; 1019.17 hPa is above the 1013.0 hPa level.
describe('environment page below zero and below sea level', () => {
  const calib = { ...SAMPLE_CALIB, dig_T2: 2048, dig_T3: 0 };
  const adc = { adc_T: 296704, adc_P: 381000, adc_H: 30000 };
  const expected = reading(calib, adc);
  let board, line;

  before(() => {
    board = bootClock({ image: findImage(), bme280: { calib, adc } });
    board.waitForConsole(/humidity:/, 3000);
    line = enterEnvironmentPage(board);
  });

  it('prints and shows the minus signs', () => {
    assert.equal(fixed(expected.t, 2), '-3.50');
    assert.equal(cut(expected.a, 2), '-51.26');
    assert.equal(line.text, pageLine(expected));
    const { date, time } = lastClockRead(board);
    assertPanelsShow(board, expectedPanels(expected, date, time));
  });
});

describe('environment page without a sensor', () => {
  let board, line, timePageDrawn;
  const zeros = { t: 0, h: 0, p: 0, a: 44330 };

  before(() => {
    board = bootClock({ image: findImage(), bme280: { absent: true } });
    board.waitForConsole(/humidity:/, 3000);
    timePageDrawn = board.runUntil((b) => frameEnds(b, 5, 0).length > 0, 1000);
    line = enterEnvironmentPage(board);
  });

  it('reports the missing sensor and still prints the start-up line', () => {
    const i = board.lines.findIndex((l) => l.text === 'Error:Not found BME280 ');
    assert.ok(i >= 0, board.console.slice(0, 400));
    assert.equal(board.lines[i + 1].text, startLine(zeros));
    assert.ok(!/VERSION/.test(board.console));
    assert.ok(timePageDrawn, 'the time page runs before the key');
  });

  it('draws the page from the zero readings', () => {
    assert.equal(line.text, pageLine(zeros));
    const { date, time } = lastClockRead(board);
    assertPanelsShow(board, expectedPanels(zeros, date, time));
  });
});
