// A virtual DS3231 real-time clock on I2C (7-bit address 0x68).
//
// Registers 0x00-0x12 behind an auto-incrementing pointer that wraps from
// 0x12 to 0x00. The time registers count in BCD with emulated time: seconds
// roll into minutes, hours (24-hour or 12-hour scale, bit 6 of 0x02), day of
// week (1-7) and date, month and year, with every year divisible by four a
// leap year (the chip's rule, right for 2000-2099); the century bit (bit 7 of
// 0x05) toggles when the year rolls from 99 to 00. Writing the seconds
// register restarts the one-second countdown, as on the chip.
//
// As on the chip, a read sees the time copied into a buffer at each START,
// so one burst is consistent even if a second ticks during it.
//
// Status 0x0F: OSF (bit 7), A2F (bit 1) and A1F (bit 0) can only be cleared
// by the bus (writing 0); BSY (bit 2) is read-only and 0; EN32kHz (bit 3) is
// writable. Tests set flags with `setAlarmFlag`/`setStatus`.
//
// Power, as on the chip: a chip powered for the first time (no `time`, no
// `battery`) comes up with the registers' power-on values, the time
// 00:00:00, day 1, date 01-01-00 with the century bit clear, and OSF set:
// its oscillator has only just started. One given a `time` has kept that
// time on its backup cell (OSF clear unless `status` says otherwise). Across
// a power cut the backup cell keeps every register and the oscillator
// running: `battery()` takes the chip's state at the cut, and a chip made
// with `{battery: state, offMs}` goes on from it as if `offMs` had passed
// (with EOSC, bit 7 of the control register, set the oscillator stops on the
// cell: the time stands still and OSF is set).

export const DS3231_ADDRESS = 0x68;
const NREGS = 0x13;

const bcd = (v) => (((v / 10) | 0) << 4) | (v % 10);
const unbcd = (b) => (b >> 4) * 10 + (b & 0x0f);

export function isLeapYear2Digit(yy) {
  return yy % 4 === 0;
}

export function daysInMonth(month, yy) {
  if (month === 2) return isLeapYear2Digit(yy) ? 29 : 28;
  return [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1] || 31;
}

/** Day of week 1-7 (1 = Monday ... 7 = Sunday) for a full Gregorian date. */
export function isoWeekday(year, month, day) {
  const d = new Date(Date.UTC(year, month - 1, day)).getUTCDay();
  return d === 0 ? 7 : d;
}

export class DS3231 {
  /**
   * @param {object} o
   * @param {() => number} o.nowNanos emulated time source
   * @param {boolean} [o.absent] NACK the address
   * @param {object} [o.time] {year, month, day, hour, minute, second, weekday?}: a time kept on the cell
   * @param {number} [o.status] initial status register (default 0x08 with a time, 0x88 at a first power-up)
   * @param {object} [o.battery] the state `battery()` took at a power cut
   * @param {number} [o.offMs] how long that power cut lasted
   * @param {number} [o.temperatureC] reported die temperature (0.25 degree steps)
   */
  constructor({ nowNanos = () => 0, absent = false, time, status, battery, offMs = 0, temperatureC = 25 } = {}) {
    this.address = DS3231_ADDRESS;
    this.nowNanos = nowNanos;
    this.absent = absent;
    this.regs = new Uint8Array(NREGS);
    this.pointer = 0;
    this.buffer = new Uint8Array(7);
    this.phaseNanos = nowNanos(); // the next second ends at phase + 1 s
    if (battery) {
      this.regs.set(battery.regs);
      const stopped = (this.regs[0x0e] & 0x80) !== 0 && offMs > 0;
      if (stopped) this.regs[0x0f] |= 0x80;
      this.phaseNanos -= battery.sinceTickNanos + (stopped ? 0 : offMs * 1e6);
    } else {
      this.regs[0x0e] = 0x1c; // control: INTCN, RS2, RS1
      if (time) {
        this.setTime(time);
        this.regs[0x0f] = 0x08; // EN32kHz; the oscillator ran all along
      } else {
        this.regs.set([0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00]);
        this.regs[0x0f] = 0x88; // OSF: the oscillator has just started
      }
      this.setTemperature(temperatureC);
    }
    if (status !== undefined) this.regs[0x0f] = status & 0xff;
    this.firstWrite = false;
    this.writesLog = []; // {timeNanos, reg, value} of every register written over the bus
    this.timeAfterStartup = null; // see setTimeAfterStartup
  }

  setTemperature(c) {
    const q = Math.round(c * 4);
    this.regs[0x11] = (q >> 2) & 0xff;
    this.regs[0x12] = (q & 3) << 6;
  }

  /** Brings the time registers up to the current emulated time. */
  advance() {
    const now = this.nowNanos();
    const elapsed = Math.floor((now - this.phaseNanos) / 1e9);
    if (elapsed <= 0) return;
    this.phaseNanos += elapsed * 1e9;
    // Whole days first would be faster; runs are seconds to hours long.
    for (let i = 0; i < elapsed; i++) this.tickSecond();
  }

  tickSecond() {
    const r = this.regs;
    let s = unbcd(r[0] & 0x7f) + 1;
    if (s < 60) { r[0] = bcd(s); return; }
    r[0] = 0;
    let m = unbcd(r[1] & 0x7f) + 1;
    if (m < 60) { r[1] = bcd(m); return; }
    r[1] = 0;
    if (!this.tickHour()) return;
    r[3] = (r[3] & 7) >= 7 ? 1 : (r[3] & 7) + 1;
    const yy = unbcd(r[6]);
    let month = unbcd(r[5] & 0x1f);
    let day = unbcd(r[4] & 0x3f) + 1;
    if (day <= daysInMonth(month, yy)) { r[4] = bcd(day); return; }
    r[4] = 1;
    month++;
    if (month <= 12) { r[5] = (r[5] & 0x80) | bcd(month); return; }
    const century = r[5] & 0x80;
    if (yy === 99) {
      r[6] = 0;
      r[5] = (century ^ 0x80) | 1;
    } else {
      r[6] = bcd(yy + 1);
      r[5] = century | 1;
    }
  }

  /** Advances the hours register; returns true when the day rolls over. */
  tickHour() {
    const r = this.regs;
    const h = r[2];
    if (h & 0x40) { // 12-hour scale: bit 5 = PM, hours 1-12
      let v = unbcd(h & 0x1f);
      let pm = (h & 0x20) !== 0;
      v++;
      let dayRoll = false;
      if (v === 12) { pm = !pm; dayRoll = !pm; } // 11 PM -> 12 AM starts a new day
      if (v === 13) v = 1;
      r[2] = 0x40 | (pm ? 0x20 : 0) | bcd(v);
      return dayRoll;
    }
    const v = unbcd(h & 0x3f) + 1;
    if (v < 24) { r[2] = bcd(v); return false; }
    r[2] = 0;
    return true;
  }

  /**
   * Sets the time registers (24-hour scale) and restarts the second, or, with
   * `nextTickMs`, sets them as they stand that long before the next tick.
   */
  setTime({ year, month, day, hour = 0, minute = 0, second = 0, weekday }, { nextTickMs } = {}) {
    if (year < 1900 || year > 2099) throw new RangeError('DS3231 year must be 1900-2099');
    const r = this.regs;
    r[0] = bcd(second);
    r[1] = bcd(minute);
    r[2] = bcd(hour);
    r[3] = (weekday ?? isoWeekday(year, month, day)) & 7;
    r[4] = bcd(day);
    r[5] = (year >= 2000 ? 0x80 : 0) | bcd(month);
    r[6] = bcd(year % 100);
    this.phaseNanos = this.nowNanos() - (nextTickMs === undefined ? 0 : 1e9 - nextTickMs * 1e6);
  }

  /**
   * Sets `time` as soon as the firmware has written its own into registers
   * 0 to 6 (start-up writes its build time in one burst, the year last): what
   * a person who sets the clock just after power-on would see.
   */
  setTimeAfterStartup(time) {
    this.timeAfterStartup = time;
  }

  /** The current time, decoded (24-hour; the century bit means 2000-2099). */
  getTime() {
    this.advance();
    const r = this.regs;
    let hour;
    if (r[2] & 0x40) {
      const h12 = unbcd(r[2] & 0x1f);
      hour = (h12 % 12) + (r[2] & 0x20 ? 12 : 0);
    } else {
      hour = unbcd(r[2] & 0x3f);
    }
    return {
      year: (r[5] & 0x80 ? 2000 : 1900) + unbcd(r[6]),
      month: unbcd(r[5] & 0x1f),
      day: unbcd(r[4] & 0x3f),
      weekday: r[3] & 7,
      hour,
      minute: unbcd(r[1] & 0x7f),
      second: unbcd(r[0] & 0x7f),
    };
  }

  /** Raw register value (time registers brought up to date). */
  reg(n) {
    this.advance();
    return this.regs[n];
  }

  setReg(n, value) {
    this.regs[n] = value & 0xff;
    if (n === 0) this.phaseNanos = this.nowNanos();
  }

  /** The chip's state at a power cut, for a chip made with `{battery}`. */
  battery() {
    this.advance();
    return { regs: Uint8Array.from(this.regs), sinceTickNanos: this.nowNanos() - this.phaseNanos };
  }

  get status() { return this.regs[0x0f]; }
  setStatus(v) { this.regs[0x0f] = v & 0xff; }
  setAlarmFlag(on = true) {
    this.regs[0x0f] = on ? this.regs[0x0f] | 1 : this.regs[0x0f] & ~1;
  }
  get alarmFlag() { return (this.regs[0x0f] & 1) !== 0; }

  // I2C device interface -------------------------------------------------
  i2cStart() {
    this.advance();
    this.buffer.set(this.regs.subarray(0, 7));
    this.firstWrite = true;
  }

  i2cConnect() {
    return !this.absent;
  }

  i2cWrite(byte) {
    if (this.firstWrite) {
      this.firstWrite = false;
      this.pointer = byte < NREGS ? byte : 0;
      return true;
    }
    const n = this.pointer;
    this.advance();
    if (n === 0x0f) {
      // OSF, A2F, A1F can only be cleared; BSY is read-only; EN32kHz is writable.
      const old = this.regs[n];
      this.regs[n] = (old & 0x83 & byte) | (byte & 0x08) | (old & 0x04) | (old & 0x70 & byte);
    } else if (n === 0x11 || n === 0x12) {
      // temperature registers are read-only
    } else {
      this.setReg(n, byte);
    }
    this.writesLog.push({ timeNanos: this.nowNanos(), reg: n, value: byte });
    if (n === 6 && this.timeAfterStartup) {
      this.setTime(this.timeAfterStartup);
      this.timeAfterStartup = null;
    }
    this.pointer = n >= NREGS - 1 ? 0 : n + 1;
    return true;
  }

  i2cRead() {
    const n = this.pointer;
    const v = n < 7 ? this.buffer[n] : this.regs[n];
    this.pointer = n >= NREGS - 1 ? 0 : n + 1;
    if (this.pointer === 0) { // the buffer is refreshed when the pointer wraps
      this.advance();
      this.buffer.set(this.regs.subarray(0, 7));
    }
    return v;
  }

  i2cStop() {}
}
