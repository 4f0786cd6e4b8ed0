// A virtual BME280 humidity/pressure/temperature sensor on I2C (0x76).
//
// Register file as on the chip: id 0xD0 (0x60), reset 0xE0 (0xB6 = soft
// reset), calibration 0x88-0xA1 and 0xE1-0xE7, ctrl_hum 0xF2, status 0xF3,
// ctrl_meas 0xF4, config 0xF5, data 0xF7-0xFE (burst layout: press msb, lsb,
// xlsb[7:4]; temp msb, lsb, xlsb[7:4]; hum msb, lsb), auto-incrementing
// pointer. 0xD1 is not documented for the BME280; we answer a configurable
// `version` byte there.
//
// Measurement timing follows the chip: after power-on or soft reset the data
// registers hold their reset values (0x80000 for pressure and temperature,
// 0x8000 for humidity) until a measurement has completed. Normal mode
// (ctrl_meas mode 11) measures every t_measure + t_standby, forced mode once;
// a measurement ends t_measure after it starts (typical datasheet figure:
// 1 + 2*osrs_t + (2*osrs_p + 0.5) + (2*osrs_h + 0.5) ms) and then copies the
// configured raw values into the data registers. A skipped quantity
// (oversampling 0) reads 0x80000 / 0x8000. ctrl_hum only takes effect at the
// next write of ctrl_meas. A write to config (standby time, filter) in normal
// mode may be ignored by the chip; this model ignores it (option
// `configInNormalMode: 'take'` keeps the kinder behaviour), so only a config
// written in sleep mode takes effect. `startMeasured: true` models a sensor
// that was already running before the board started (a warm restart).
//
// A burst read is consistent: the data registers are copied at START.

export const BME280_ADDRESS = 0x76;

/** A realistic calibration set (values of the kind found in real parts). */
export const DEFAULT_CALIB = Object.freeze({
  dig_T1: 27504, dig_T2: 26435, dig_T3: -1000,
  dig_P1: 36477, dig_P2: -10685, dig_P3: 3024, dig_P4: 2855, dig_P5: 140,
  dig_P6: -7, dig_P7: 15500, dig_P8: -14600, dig_P9: 6000,
  dig_H1: 75, dig_H2: 362, dig_H3: 0, dig_H4: 324, dig_H5: 50, dig_H6: 30,
});

/** Raw readings: 25.08 C, 1006.53 hPa, 34.33 %RH with DEFAULT_CALIB. */
export const DEFAULT_ADC = Object.freeze({ adc_T: 519888, adc_P: 415148, adc_H: 27000 });

const T_STANDBY_MS = [0.5, 62.5, 125, 250, 500, 1000, 10, 20];
const OSRS = [0, 1, 2, 4, 8, 16, 16, 16];

/** Writes the calibration set into a 256-byte register file image. */
export function packCalibration(regs, c) {
  const le16 = (addr, v) => { regs[addr] = v & 0xff; regs[addr + 1] = (v >> 8) & 0xff; };
  const names = ['dig_T1', 'dig_T2', 'dig_T3', 'dig_P1', 'dig_P2', 'dig_P3', 'dig_P4',
    'dig_P5', 'dig_P6', 'dig_P7', 'dig_P8', 'dig_P9'];
  names.forEach((n, i) => le16(0x88 + 2 * i, c[n]));
  regs[0xa1] = c.dig_H1 & 0xff;
  le16(0xe1, c.dig_H2);
  regs[0xe3] = c.dig_H3 & 0xff;
  regs[0xe4] = (c.dig_H4 >> 4) & 0xff;
  regs[0xe5] = (c.dig_H4 & 0x0f) | ((c.dig_H5 & 0x0f) << 4);
  regs[0xe6] = (c.dig_H5 >> 4) & 0xff;
  regs[0xe7] = c.dig_H6 & 0xff;
}

/** The 8 data bytes 0xF7-0xFE for raw values (20, 20 and 16 bits). */
export function packAdc({ adc_P, adc_T, adc_H }) {
  return [
    (adc_P >> 12) & 0xff, (adc_P >> 4) & 0xff, (adc_P & 0x0f) << 4,
    (adc_T >> 12) & 0xff, (adc_T >> 4) & 0xff, (adc_T & 0x0f) << 4,
    (adc_H >> 8) & 0xff, adc_H & 0xff,
  ];
}

/**
 * The datasheet's integer compensation, as a reference for tests:
 * {temperature (C), pressure (Pa), humidity (%RH), t_fine}.
 */
export function compensate({ adc_T, adc_P, adc_H }, c = DEFAULT_CALIB) {
  const i32 = (v) => v | 0;
  const v1 = i32((i32(i32(adc_T >> 3) - i32(c.dig_T1 << 1)) * c.dig_T2) >> 11);
  const d = i32((adc_T >> 4) - c.dig_T1);
  const v2 = i32((i32(i32(Math.imul(d, d)) >> 12) * c.dig_T3) >> 14);
  const tFine = i32(v1 + v2);
  const temperature = ((tFine * 5 + 128) >> 8) / 100;

  const B = BigInt, M = (1n << 64n);
  const s64 = (v) => BigInt.asIntN(64, v);
  let a = s64(B(tFine) - 128000n);
  let b = s64(a * a * B(c.dig_P6));
  b = s64(b + s64((a * B(c.dig_P5)) << 17n));
  b = s64(b + (B(c.dig_P4) << 35n));
  let cc = s64(((a * a * B(c.dig_P3)) >> 8n) + ((a * B(c.dig_P2)) << 12n));
  cc = s64((s64((1n << 47n) + cc) * B(c.dig_P1)) >> 33n);
  let pressure = 0;
  if (cc !== 0n) {
    let p = 1048576n - B(adc_P);
    p = s64((s64(s64(p << 31n) - b) * 3125n) / cc);
    const e1 = s64((B(c.dig_P9) * (p >> 13n) * (p >> 13n)) >> 25n);
    const e2 = s64((B(c.dig_P8) * p) >> 19n);
    p = s64(((p + e1 + e2) >> 8n) + (B(c.dig_P7) << 4n));
    pressure = Number(p) / 256;
  }
  void M;

  let x = i32(tFine - 76800);
  const ha = i32((i32(adc_H << 14) - i32(c.dig_H4 << 20) - Math.imul(c.dig_H5, x) + 16384) >> 15);
  const hb = i32((Math.imul(i32((i32(Math.imul(i32(Math.imul(x, c.dig_H6) >> 10),
    i32(i32(Math.imul(x, c.dig_H3) >> 11) + 32768)) >> 10) + 2097152)), c.dig_H2) + 8192) >> 14);
  x = Math.imul(ha, hb);
  x = i32(x - i32((Math.imul(i32(Math.imul(x >> 15, x >> 15) >> 7), c.dig_H1)) >> 4));
  if (x < 0) x = 0;
  if (x > 419430400) x = 419430400;
  const humidity = (x >> 12) / 1024;
  return { temperature, pressure, humidity, tFine };
}

export class BME280 {
  /**
   * @param {object} o
   * @param {() => number} o.nowNanos emulated time source
   * @param {{schedule:(ns:number, fn:Function)=>any, cancel:(h:any)=>void}} o.timer alarm service
   * @param {boolean} [o.absent] NACK the address
   * @param {number} [o.chipId] answer at 0xD0 (0x60 is a BME280, 0x58 a BMP280)
   * @param {number} [o.version] answer at 0xD1
   * @param {object} [o.calib] calibration fields overriding DEFAULT_CALIB
   * @param {object} [o.adc] raw readings overriding DEFAULT_ADC
   * @param {boolean} [o.startMeasured] data registers already hold a measurement
   * @param {'ignore'|'take'} [o.configInNormalMode] what a config write in normal mode does
   */
  constructor({ nowNanos = () => 0, timer, absent = false, chipId = 0x60, version = 0x10,
    calib = {}, adc = {}, startMeasured = false, configInNormalMode = 'ignore' } = {}) {
    this.address = BME280_ADDRESS;
    this.nowNanos = nowNanos;
    this.timer = timer;
    this.absent = absent;
    this.configInNormalMode = configInNormalMode;
    this.ignoredWrites = 0; // register writes the chip dropped
    this.chipId = chipId;
    this.version = version;
    this.calib = { ...DEFAULT_CALIB, ...calib };
    this.adc = { ...DEFAULT_ADC, ...adc };
    this.regs = new Uint8Array(256);
    this.snapshot = new Uint8Array(8);
    this.pointer = 0;
    this.firstWrite = false;
    this.measurements = 0;
    this.writesLog = []; // {timeNanos, reg, value}
    this.pendingMeasurement = null;
    this.softReset();
    if (startMeasured) this.latchData(this.configuredOsrs(0x27, 0x01));
  }

  softReset() {
    if (this.pendingMeasurement && this.timer) this.timer.cancel(this.pendingMeasurement);
    this.pendingMeasurement = null;
    const r = this.regs;
    r.fill(0);
    r[0xd0] = this.chipId;
    r[0xd1] = this.version;
    packCalibration(r, this.calib);
    // data registers: reset values
    r.set([0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00], 0xf7);
    this.humOsrs = 0; // the ctrl_hum value in force
  }

  setCalibration(calib) {
    this.calib = { ...this.calib, ...calib };
    packCalibration(this.regs, this.calib);
  }

  /** New raw values; they reach the data registers at the next measurement,
   *  or at once with `immediate`. */
  setAdc(adc, { immediate = false } = {}) {
    this.adc = { ...this.adc, ...adc };
    if (immediate) this.latchData(this.configuredOsrs(this.regs[0xf4] || 0x27, this.humOsrs || 1));
  }

  get mode() { return this.regs[0xf4] & 3; }

  configuredOsrs(ctrlMeas = this.regs[0xf4], hum = this.humOsrs) {
    return { t: OSRS[(ctrlMeas >> 5) & 7], p: OSRS[(ctrlMeas >> 2) & 7], h: OSRS[hum & 7] };
  }

  /** Typical measurement time in ms for the oversampling settings in force. */
  measureMs(o = this.configuredOsrs()) {
    return 1 + (o.t ? 2 * o.t : 0) + (o.p ? 2 * o.p + 0.5 : 0) + (o.h ? 2 * o.h + 0.5 : 0);
  }

  latchData(o) {
    const bytes = packAdc(this.adc);
    if (!o.p) bytes.splice(0, 3, 0x80, 0, 0);
    if (!o.t) bytes.splice(3, 3, 0x80, 0, 0);
    if (!o.h) bytes.splice(6, 2, 0x80, 0);
    this.regs.set(bytes, 0xf7);
    this.measurements++;
  }

  startMeasurement() {
    if (!this.timer) { this.latchData(this.configuredOsrs()); return; }
    const o = this.configuredOsrs();
    this.pendingMeasurement = this.timer.schedule(this.measureMs(o) * 1e6, () => {
      this.pendingMeasurement = null;
      this.latchData(o);
      const mode = this.mode;
      if (mode === 1 || mode === 2) {
        this.regs[0xf4] &= ~3; // forced mode returns to sleep
      } else if (mode === 3) {
        const standby = T_STANDBY_MS[(this.regs[0xf5] >> 5) & 7];
        this.pendingMeasurement = this.timer.schedule(standby * 1e6, () => {
          this.pendingMeasurement = null;
          if (this.mode === 3) this.startMeasurement();
        });
      }
    });
  }

  writeRegister(n, v) {
    this.writesLog.push({ timeNanos: this.nowNanos(), reg: n, value: v });
    switch (n) {
      case 0xe0:
        if (v === 0xb6) this.softReset();
        return;
      case 0xf2:
        this.regs[n] = v & 0x07;
        return;
      case 0xf4: {
        this.regs[n] = v;
        this.humOsrs = this.regs[0xf2] & 7; // ctrl_hum takes effect now
        if (this.pendingMeasurement && this.timer) this.timer.cancel(this.pendingMeasurement);
        this.pendingMeasurement = null;
        if ((v & 3) !== 0) this.startMeasurement();
        return;
      }
      case 0xf5:
        if (this.mode === 3 && this.configInNormalMode !== 'take') { this.ignoredWrites++; return; }
        this.regs[n] = v & 0xfd;
        return;
      default:
        return; // everything else is read-only
    }
  }

  // I2C device interface -------------------------------------------------
  i2cStart() {
    this.snapshot.set(this.regs.subarray(0xf7, 0xff));
    this.firstWrite = true;
  }

  i2cConnect() {
    return !this.absent;
  }

  i2cWrite(byte) {
    // The chip takes a write as register/value pairs; the pointer set by the
    // first byte is also where a following read starts.
    if (this.firstWrite) {
      this.firstWrite = false;
      this.pointer = byte;
      return true;
    }
    this.writeRegister(this.pointer, byte);
    this.firstWrite = true;
    return true;
  }

  i2cRead() {
    const n = this.pointer;
    const v = n >= 0xf7 && n <= 0xfe ? this.snapshot[n - 0xf7] : this.regs[n];
    this.pointer = (n + 1) & 0xff;
    return v;
  }

  i2cStop() {}
}
