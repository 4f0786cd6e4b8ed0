// Shared by the held-line scenarios: a board with a third chip on the I2C
// bus, the register reads of the pages as they went over the wire, and one
// fault case run from a point of a read to the first page after the bus is
// free, with what went wrong collected rather than thrown.
import { bootClock, findImage } from '../lib/index.mjs';
import { StuckBusDevice } from '../lib/devices/i2c-stuck-device.mjs';
import { TIME_LABELS, pageShown, timeDigits, decodeTime, lastDisplayOnUs } from './clock-glyphs.mjs';

export const DS3231 = 0x68, BME280 = 0x76;
const CLOCK_POINTER = 0x00, SENSOR_POINTER = 0xf7;

/** What must not change: the registers the firmware set or the chips keep. */
function registers(board) {
  const { ds3231, bme280 } = board;
  const t = ds3231.getTime();
  const chipSeconds = Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second) / 1000;
  return {
    clockWrites: ds3231.writesLog.length,
    sensorWrites: bme280.writesLog.length,
    clockSettings: Array.from({ length: 0x11 - 0x07 }, (_, i) => ds3231.reg(0x07 + i)),
    // the chip's time runs with emulated time: their difference stays put
    clockOffsetS: chipSeconds - board.timeUs / 1e6,
    sensorSettings: [0xf2, 0xf4, 0xf5].map((r) => bme280.regs[r]),
  };
}

const hex = (list) => list.map((v) => v.toString(16).padStart(2, '0')).join(' ');

function changes(now, base) {
  const out = [];
  if (now.clockWrites !== base.clockWrites) out.push(`clock chip written ${now.clockWrites - base.clockWrites}x`);
  if (now.sensorWrites !== base.sensorWrites) out.push(`sensor written ${now.sensorWrites - base.sensorWrites}x`);
  const moved = now.clockOffsetS - base.clockOffsetS;
  if (Math.abs(moved) > 1.01) out.push(`clock time moved by ${moved.toFixed(0)} s`);
  if (now.clockSettings.join() !== base.clockSettings.join()) out.push(`clock 0x07-0x10 now ${hex(now.clockSettings)}`);
  if (now.sensorSettings.join() !== base.sensorSettings.join()) out.push(`sensor F2/F4/F5 now ${hex(now.sensorSettings)}`);
  return out;
}

/**
 * Every register read of `addr` from `pointer` that the controller began:
 * {startUs, endUs, bytes, chip, whole}; `chip` is what the chip held at the
 * last START (or repeated START) before the bytes.
 */
function watchReads(board, addr, pointer, count, chipBytes) {
  const reads = [];
  let cur = null;
  const i2c = board.rp2040.i2c[1];
  board.i2c.onEvent((e) => {
    if (e.type === 'start') {
      cur = null;
      if (i2c.targetAddress === addr && (i2c.txFIFO.peek() & 0x1ff) === pointer) {
        cur = { startUs: e.timeUs, endUs: null, bytes: [], chip: chipBytes(), whole: false };
        reads.push(cur);
      }
      return;
    }
    if (!cur) return;
    // The chip copies its time into the buffer it is read from at every
    // START, the repeated one too: that copy is what the read must bring.
    if (e.type === 'restart') cur.chip = chipBytes();
    if (e.type === 'read') cur.bytes.push(e.byte);
    if (['stop', 'stop-lost', 'arb-lost', 'reset'].includes(e.type)) {
      cur.endUs = e.timeUs;
      cur.whole = e.type === 'stop' && cur.bytes.length === count;
      cur = null;
    }
  });
  return reads;
}

export const fmtMs = (ms) => (Number.isFinite(ms) ? `${ms} ms` : 'for ever');

export class FaultRig {
  constructor() {
    this.board = bootClock({ image: findImage() });
    this.board.waitForConsole(/humidity:/, 3000);
    const b = this.board;
    this.stuck = b.i2c.attachLineDevice(new StuckBusDevice({ timer: b.timers, nowUs: b.nowUs }));
    this.clockReads = watchReads(b, DS3231, CLOCK_POINTER, 7, () => Array.from({ length: 7 }, (_, i) => b.ds3231.reg(i)));
    this.sensorReads = watchReads(b, BME280, SENSOR_POINTER, 8, () => Array.from(b.bme280.regs.subarray(0xf7, 0xff)));
    // SCL phases clocked by hand (GPIO 7 in the SIO function): {low, high} in us
    this.handPhases = { low: [], high: [] };
    let lastEdge = null;
    const edge = (high) => {
      if (b.rp2040.gpio[7].functionSelect !== 5) { lastEdge = null; return; }
      if (lastEdge && lastEdge.high !== high) this.handPhases[high ? 'low' : 'high'].push(b.timeUs - lastEdge.us);
      lastEdge = { us: b.timeUs, high };
    };
    b.i2c.attachLineDevice({ sclRise: () => edge(true), sclFall: () => edge(false) });
    this.table = [];
    this.failures = [];
    this.worstMs = 0;
  }

  /** Duration of a whole read in `reads`, waiting for one if need be. */
  readUs(reads, maxMs = 3000) {
    const from = reads.length;
    this.board.runUntil(() => reads.slice(from).some((r) => r.whole), maxMs);
    const r = reads.slice(from).find((x) => x.whole);
    if (!r) throw new Error('no whole read');
    return r.endUs - r.startUs;
  }

  /** Display-on times of panel 5, one per page. */
  pageEnds() { return this.board.panels[5].commands.filter((c) => c.cmd === 0x29).map((c) => c.timeUs); }

  largestPageGapUs(fromUs, toUs) {
    const inside = [fromUs, ...this.pageEnds().filter((t) => t > fromUs && t < toUs), toUs];
    let gap = 0;
    for (let i = 1; i < inside.length; i++) gap = Math.max(gap, inside[i] - inside[i - 1]);
    return gap;
  }

  /**
   * One case: `fault()` runs `offsetUs` after the START of the next read in
   * `reads`; `held()` says whether the line is still held; a line held past
   * `limitMs` is let go by `release()`. Then the first read after the bus
   * is free must come back whole with what the chip holds, `shows(read)`
   * must find it on the page after it, and no register may have changed.
   * `maxPageGapMs`: the longest time without a whole page while held.
   */
  run({ name, reads, offsetUs, fault, held, limitMs, release, maxPageGapMs, shows, pageMs = 1000 }) {
    const b = this.board;
    const base = registers(b);
    const from = reads.length;
    let atUs = null;
    const off = b.i2c.onEvent((e) => {
      if (e.type === 'start' && reads.length > from) {
        off();
        b.timers.schedule(offsetUs * 1000, () => { atUs = b.timeUs; fault(); });
      }
    });
    const problems = [];
    const phases0 = { low: this.handPhases.low.length, high: this.handPhases.high.length };
    if (!b.runUntil(() => atUs !== null, 3000)) { off(); problems.push('no read to cut'); }
    b.runUntil(() => !held(), limitMs);
    if (held()) release();
    const freeUs = b.timeUs;
    if (atUs !== null) {
      const gap = this.largestPageGapUs(atUs, freeUs);
      if (gap > maxPageGapMs * 1000) problems.push(`no page for ${(gap / 1000).toFixed(0)} ms while held`);
    }
    let first = null;
    b.runUntil(() => (first = reads.find((r) => r.startUs >= freeUs && r.endUs !== null)), pageMs * 3);
    let latencyMs = null;
    if (!first) problems.push('no read after the bus was free');
    else if (!first.whole) problems.push(`first read after free: ${first.bytes.length} bytes`);
    else if (first.bytes.join() !== first.chip.join()) problems.push(`first read ${hex(first.bytes)}, chip ${hex(first.chip)}`);
    else {
      b.runUntil(() => lastDisplayOnUs(b.panels[5]) > first.endUs, pageMs);
      const wrong = shows(first);
      if (wrong) problems.push(wrong);
      else latencyMs = (lastDisplayOnUs(b.panels[5]) - freeUs) / 1000;
    }
    problems.push(...changes(registers(b), base));
    // standard mode's SCL low 4.7 us and high 4.0 us, at the least
    const low = Math.min(...this.handPhases.low.slice(phases0.low));
    const high = Math.min(...this.handPhases.high.slice(phases0.high));
    if (low < 4.7) problems.push(`SCL low by hand for ${low.toFixed(2)} us`);
    if (high < 4.0) problems.push(`SCL high by hand for ${high.toFixed(2)} us`);
    if (problems.length === 0) this.worstMs = Math.max(this.worstMs, latencyMs);
    const line = `${name}: ${problems.length ? problems.join('; ') : `ok, page ${latencyMs.toFixed(1)} ms after free`}`;
    this.table.push(line);
    if (problems.length) this.failures.push(line);
  }

  /** The time page shows what the read brought: '' or what is wrong. */
  timePageShows(read) {
    const shown = pageShown(this.board, TIME_LABELS);
    const want = timeDigits(decodeTime(read.bytes));
    return shown.join() === want.join() ? '' : `page shows ${shown.join('')}, read ${want.join('')}`;
  }

  report() {
    return `${this.failures.length} of ${this.table.length} cases failed:\n${this.failures.join('\n')}`;
  }
}

/** Offsets from 0 to `us` every `step` us, starting at `first`. */
export function offsets(us, step, first = 0.4) {
  const out = [];
  for (let t = first; t < us; t += step) out.push(t);
  return out;
}
