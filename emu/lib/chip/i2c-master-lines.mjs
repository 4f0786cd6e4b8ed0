// DW_apb_i2c's master on the wire. rp2040js's RPI2C runs a transfer as
// byte steps (START, address, byte written, byte read, STOP) that a hook
// completes at once; on the chip each step is a sequence of SCL and SDA
// levels that the targets follow bit by bit. This engine plays each step on
// the lines of the bus (../i2c-bus.mjs) at the programmed counts and
// completes it when its last level is through:
//
// - SCL low lasts LCNT + 1 and high HCNT + SPKLEN + 7 clk_sys cycles; SDA
//   changes a hold time (IC_SDA_HOLD, about 300 ns) after SCL falls; a step
//   is complete at the falling edge of its last clock;
// - when it lets SCL go and the line stays low (a target or another device
//   stretching the clock) it waits, for as long as it takes, and counts its
//   high phase from the moment SCL is seen high (the RP2040's DW_apb_i2c has
//   no SCL time-out);
// - a START waits for SCL high for its whole set-up time: SCL pulled low by
//   another device meanwhile starts the wait over;
// - a bit it sends as 1 that reads 0 while SCL is high, or a START, repeated
//   START or STOP that finds SDA low, loses arbitration: it lets go of both
//   lines at once and aborts with ARB_LOST (a STOP that finds SDA low is
//   only lost: the controller goes idle without STOP_DET);
// - a reset of the block lets go of both lines at once, wherever it is.

const SDA_HOLD_NS = 300;

export class I2cMasterLines {
  /**
   * @param {object} bus the wire: `wire` {scl, sda}, `linesChanged()`, `record(entry)`,
   *   `createAlarm(fn)`, `bitNs()`, `lineDevices`
   * @param {object} i2c rp2040js's RPI2C
   */
  constructor(bus, i2c) {
    this.bus = bus;
    this.i2c = i2c;
    this.sclLow = false;
    this.sdaLow = false;
    this.steps = null; // the generator of the step in flight
    this.waitingScl = false;
    this.sclWasHigh = true;
    this.sclFalls = 0; // SCL falling edges on the wire, whoever pulled it
    this.alarm = bus.createAlarm(() => this.advance());
  }

  lowNs() {
    const c = this.bus.rp2040.clkSys;
    return (((this.i2c.sclLowPeriod || 0) + 1) * 1e9) / c;
  }

  highNs() {
    const c = this.bus.rp2040.clkSys;
    return (((this.i2c.sclHighPeriod || 0) + (this.i2c.spikelen & 0xff) + 7) * 1e9) / c;
  }

  holdNs() { return Math.min(SDA_HOLD_NS, this.lowNs() / 3); }

  set(scl, sda) {
    const s = scl === undefined ? this.sclLow : !scl;
    const d = sda === undefined ? this.sdaLow : !sda;
    if (s === this.sclLow && d === this.sdaLow) return;
    this.sclLow = s;
    this.sdaLow = d;
    this.bus.linesChanged();
  }

  /** Runs a step: a generator yielding a delay in ns, or 'scl-high' to wait for SCL high. */
  run(gen) {
    this.alarm.cancel();
    this.waitingScl = false;
    this.steps = gen;
    this.advance();
  }

  advance() {
    const gen = this.steps;
    if (!gen) return;
    for (;;) {
      const { value, done } = gen.next();
      if (gen !== this.steps) return; // the step was replaced or dropped meanwhile
      if (done) { this.steps = null; return; }
      if (value === 'scl-high') {
        if (this.bus.wire.scl) continue;
        this.waitingScl = true;
        return;
      }
      this.alarm.schedule(Math.max(1, value));
      return;
    }
  }

  /** The bus calls this when the lines change: a stalled clock goes on. */
  linesChanged() {
    if (this.sclWasHigh && !this.bus.wire.scl) this.sclFalls++;
    this.sclWasHigh = this.bus.wire.scl;
    if (this.waitingScl && this.bus.wire.scl) {
      this.waitingScl = false;
      this.advance();
    }
  }

  /** The block went into reset: both lines let go, the step dropped. */
  reset() {
    this.alarm.cancel();
    this.steps = null;
    this.waitingScl = false;
    this.set(true, true);
  }

  lose() {
    this.steps = null;
    this.set(true, true);
    this.i2c.arbitrationLost();
  }

  // ------------------------------------------------------------- steps
  /** START or repeated START; `onLost()` and `onDone()` report to the bus. */
  *start(repeated, { onLost, onMade }) {
    if (repeated) {
      // SCL is low after the last ACK: SDA goes high first, then SCL
      yield this.holdNs();
      this.set(undefined, true);
      yield this.lowNs() - this.holdNs();
      this.set(true, undefined);
    }
    // The set-up time counts from SCL seen high and starts over when another
    // device pulls SCL low meanwhile (clock synchronisation): a START is SDA
    // falling while SCL is high, never while SCL is held low.
    const setUpNs = repeated ? this.highNs() / 2 : this.highNs();
    for (;;) {
      yield 'scl-high';
      const falls = this.sclFalls;
      yield setUpNs;
      if (falls === this.sclFalls && this.bus.wire.scl) break;
    }
    if (!this.bus.wire.sda) { onLost(); this.lose(); return; }
    this.set(undefined, false); // SDA falls while SCL is high
    onMade();
    yield this.highNs();
    this.set(false, undefined);
    this.i2c.completeStart();
  }

  /** Eight bits and the target's ACK; `done(ack)` or `lost(bit)`. */
  *byteOut(byte, { done, lost }) {
    for (let i = 1; i <= 8; i++) {
      const one = ((byte >> (8 - i)) & 1) === 1;
      yield this.holdNs();
      this.set(undefined, one);
      yield this.lowNs() - this.holdNs();
      this.set(true, undefined);
      yield 'scl-high';
      if (one && !this.bus.wire.sda) { lost(i); this.lose(); return; }
      yield this.highNs();
      this.set(false, undefined);
    }
    yield this.holdNs();
    this.set(undefined, true);
    yield this.lowNs() - this.holdNs();
    this.set(true, undefined);
    yield 'scl-high';
    const ack = !this.bus.wire.sda;
    yield this.highNs();
    this.set(false, undefined); // the target has stored the byte
    done(ack);
  }

  /** Eight bits in, then the master's ACK (or NACK); `done(byte)`. */
  *byteIn(ack, { done }) {
    let byte = 0;
    yield this.holdNs();
    this.set(undefined, true);
    for (let i = 1; i <= 8; i++) {
      yield i === 1 ? this.lowNs() - this.holdNs() : this.lowNs();
      this.set(true, undefined);
      yield 'scl-high';
      byte = (byte << 1) | (this.bus.wire.sda ? 1 : 0);
      yield this.highNs();
      this.set(false, undefined);
    }
    yield this.holdNs();
    this.set(undefined, !ack);
    yield this.lowNs() - this.holdNs();
    this.set(true, undefined);
    yield 'scl-high';
    yield this.highNs();
    this.set(false, undefined);
    done(byte);
  }

  /** SDA low, SCL high, SDA high; `done(made)`: false when SDA stayed low. */
  *stop({ coming, done }) {
    coming();
    yield this.holdNs();
    this.set(undefined, false);
    yield this.lowNs() - this.holdNs();
    this.set(true, undefined);
    yield 'scl-high';
    yield this.highNs();
    this.set(undefined, true);
    const made = this.bus.wire.sda;
    yield this.lowNs(); // bus free time before the next START
    done(made);
  }
}
