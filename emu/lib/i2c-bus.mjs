// The board's I2C bus: routes the controller's hooks to the virtual devices,
// paces every bus event at the SCL rate the firmware programmed, and keeps a
// monitor log of what went over the wire.
//
// rp2040js completes every I2C step at once and checks no pin function; on
// the chip a byte takes nine SCL periods and a controller whose pins are not
// muxed to I2C reaches no device. The bus here does both: each hook is
// completed from a clock alarm after its bit time, and with GPIO 6/7 not in
// the I2C function every address is NACKed.
//
// The two lines are wired-AND with pull-ups. Besides the controller, devices
// without an address may pull them low (devices/i2c-stuck-device.mjs), and
// GPIO 6/7 may drive them from SIO when the firmware clocks the bus by hand.
// The pads read what the lines carry. While a device holds SCL low the
// controller cannot finish the bit it is on and stalls (DW_apb_i2c has no
// SCL time-out on the RP2040). While SDA is held low the controller loses
// arbitration at the first bit it sends as 1 (a START needs SDA high, so it
// cannot even begin: IC_TX_ABRT_SOURCE.ARB_LOST, no STOP), reads 0 bits, and
// its STOP never reaches the wire (no STOP_DET). SCL edges reach the devices
// from the controller's bytes (nine rising edges each) and from a GPIO
// toggled by hand; a START or STOP made by hand is logged like the
// controller's.
//
// Monitor entries: {timeUs, type, ...} with type
//   'start' | 'restart'             {context, gpio?}
//   'address'                       {addr, read, ack, lost?}
//   'write'                         {byte, ack, lost?}
//   'read'                          {byte, ack}  (ack: the controller's ACK)
//   'stop'                          {gpio?}
//   'arb-lost'                      the controller lost arbitration (SDA held low)
//   'stop-lost'                     the controller's STOP did not reach the wire
//   'reset'                         the controller was reset in the middle of a transaction
// `context` is 'thread' or 'irq': where the command that caused the event was
// queued (the core's IPSR at the write to IC_DATA_CMD).
//
// Overlap check: a transaction runs from START to STOP and may contain
// repeated STARTs. It is a fault if a START comes while one is open, if a
// repeated START addresses another device, or if a repeated START or a byte
// was queued from another context (interrupt vs thread) than the one that
// opened the transaction: that is a second transaction cutting into the
// first, which the controller turns into one garbled bus sequence.

import { modelI2cController } from './chip/i2c-controller.mjs';

const IC_DATA_CMD = 0x10;
const R_STOP_DET = 1 << 9;
const FUNC_I2C = 3, FUNC_SIO = 5;

export class I2CBus {
  /**
   * `padInput(pin, low)` makes a pad read the line: low true when a device
   * pulls it down, false when only the pull-up holds it (default: set the
   * pad's input directly).
   */
  constructor(rp2040, i2c, { sdaPin, sclPin, timing = true, nowUs, padInput }) {
    this.rp2040 = rp2040;
    this.i2c = i2c;
    this.sdaPin = sdaPin;
    this.sclPin = sclPin;
    this.timing = timing;
    this.nowUs = nowUs;
    this.devices = new Map();
    this.log = [];
    this.violations = [];
    this.warnings = [];
    this.maxLog = 200000;
    this.open = null; // {addr, context, startIndex}
    this.target = null; // device addressed in this (sub)transaction
    this.shadow = []; // queueing context of each IC_DATA_CMD entry, FIFO order
    this.pendingFn = null;
    this.stalled = false; // a step waits for SCL to be let go
    this.alarm = rp2040.clock.createAlarm(() => this.fire());
    this.listeners = new Set();
    this.lineDevices = [];
    this.padInput = padInput ?? ((pin, low) => rp2040.gpio[pin].setInputValue(!low));
    this.wire = { scl: true, sda: true };
    this.install();
    modelI2cController(rp2040, i2c, {
      resetBit: i2c === rp2040.i2c[0] ? 3 : 4,
      onReset: () => this.controllerReset(),
    });
    for (const pin of [sdaPin, sclPin]) rp2040.gpio[pin].addListener(() => this.linesChanged());
  }

  attach(device) {
    this.devices.set(device.address, device);
    return device;
  }

  /** A device that only pulls the lines (no address). */
  attachLineDevice(device) {
    this.lineDevices.push(device);
    device.attached?.(this);
    this.linesChanged();
    return device;
  }

  // ---------------------------------------------------------------- lines
  sclHeld() { return this.lineDevices.some((d) => d.holdsScl?.()); }
  sdaHeld() { return this.lineDevices.some((d) => d.holdsSda?.()); }
  sdaHeldAt(i) { return this.lineDevices.some((d) => d.heldDuringPulse?.(i)); }

  /** What a GPIO in the SIO function drives onto a line: true/false, or null when it lets go. */
  sioDrive(pin) {
    const p = this.rp2040.gpio[pin];
    if (p.functionSelect !== FUNC_SIO || !p.outputEnable) return null;
    return p.outputValue;
  }

  /** The level of a line outside the controller's bytes. */
  level(pin, held) {
    if (held) return false;
    const drive = this.sioDrive(pin);
    return drive === null ? true : drive;
  }

  /** Hand-clocked edges: what the GPIOs and the devices make of the lines. */
  linesChanged() {
    this.padInput(this.sclPin, this.sclHeld());
    this.padInput(this.sdaPin, this.sdaHeld());
    if (this.stalled && !this.sclHeld()) {
      // the held bit ends one bit time after SCL is let go
      this.stalled = false;
      this.schedule(1);
    }
    const byHand = this.rp2040.gpio[this.sclPin].functionSelect !== FUNC_I2C;
    for (let guard = 0; guard < 4; guard++) {
      const scl = this.level(this.sclPin, this.sclHeld());
      const sda = this.level(this.sdaPin, this.sdaHeld());
      const was = this.wire;
      if (scl === was.scl && sda === was.sda) return;
      this.wire = { scl, sda };
      if (!byHand) continue;
      if (scl && !was.scl) this.edge('rise');
      else if (!scl && was.scl) this.edge('fall');
      else if (scl && sda !== was.sda) this.gpioCondition(sda ? 'stop' : 'start');
    }
  }

  edge(kind) {
    for (const d of this.lineDevices) {
      if (kind === 'rise') d.sclRise?.();
      else d.sclFall?.();
    }
  }

  /** Clocks `n` whole SCL pulses (rise and fall) through the line devices. */
  pulses(n) {
    for (let i = 0; i < n; i++) { this.edge('rise'); this.edge('fall'); }
  }

  gpioCondition(type) {
    if (type === 'stop') {
      this.record({ type: 'stop', gpio: true });
      this.open = null;
      this.target = null;
      return;
    }
    if (this.open) this.violation('START made by hand while a transaction is open');
    this.open = { addr: null, context: this.context(), startIndex: this.log.length, reported: false };
    this.record({ type: 'start', context: this.context(), gpio: true });
  }

  /** The first bit (1-based) that the controller sends as 1 while SDA is held low, or 0. */
  lostAtBit(byte) {
    for (let i = 1; i <= 8; i++) {
      if (((byte >> (8 - i)) & 1) && this.sdaHeldAt(i)) return i;
    }
    return 0;
  }

  /** The controller gave up the bus after `edges` SCL rises of this step; no STOP follows. */
  arbitrationLost(rises) {
    for (let i = 0; i < rises; i++) { this.edge('rise'); if (i + 1 < rises) this.edge('fall'); }
    this.record({ type: 'arb-lost' });
    this.open = null;
    this.target = null;
    this.after(Math.max(1, rises), () => this.i2c.arbitrationLost());
  }

  /** The block went into reset: the step in flight is dropped and both lines let go. */
  controllerReset() {
    this.alarm.cancel();
    this.pendingFn = null;
    this.stalled = false;
    this.shadow = [];
    if (this.open) this.record({ type: 'reset' });
    this.open = null;
    this.target = null;
  }

  /** Called with each monitor entry as it is logged. Returns an unsubscribe function. */
  onEvent(fn) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  context() {
    return this.rp2040.core.IPSR ? 'irq' : 'thread';
  }

  install() {
    const { i2c } = this;
    const origWrite = i2c.writeUint32.bind(i2c);
    i2c.writeUint32 = (offset, value) => {
      if (offset === IC_DATA_CMD) {
        this.sync();
        if (!i2c.txFIFO.full) this.shadow.push(this.context());
        origWrite(offset, value); // may pull the entry at once (handled by sync in the hooks)
        return;
      }
      origWrite(offset, value);
      this.sync();
    };
    i2c.onStart = (repeated) => this.handleStart(repeated);
    i2c.onConnect = (addr, mode) => this.handleConnect(addr, mode);
    i2c.onWriteByte = (byte) => this.handleWrite(byte);
    i2c.onReadByte = (ack) => this.handleRead(ack);
    i2c.onStop = () => this.handleStop();
  }

  /** Drops the contexts of entries that have left the FIFO; returns the last one dropped. */
  sync() {
    let last;
    const n = this.i2c.txFIFO.itemCount;
    while (this.shadow.length > n) last = this.shadow.shift();
    return last;
  }

  /**
   * One SCL period in ns. The controller holds SCL high for HCNT + SPKLEN + 7
   * and low for LCNT + 1 clk_sys cycles (rise and fall times left out).
   */
  bitNs() {
    const { i2c } = this;
    const counts = (i2c.sclLowPeriod || 0) + 1 + (i2c.sclHighPeriod || 0) + (i2c.spikelen & 0xff) + 7;
    return (counts * 1e9) / this.rp2040.clkSys;
  }

  /** Completes a step after `bits` SCL periods; a held SCL stalls it until let go. */
  after(bits, fn) {
    this.pendingFn = fn;
    this.schedule(bits);
  }

  schedule(bits) {
    if (!this.timing) this.fire();
    else this.alarm.schedule(bits * this.bitNs());
  }

  fire() {
    if (this.sclHeld()) { this.stalled = true; return; }
    const fn = this.pendingFn;
    this.pendingFn = null;
    if (fn) fn();
  }

  /** A byte and its ACK bit are through. */
  byteDone(fn) {
    return () => {
      for (const d of this.lineDevices) d.byteDone?.();
      fn();
    };
  }

  record(entry) {
    entry.timeUs = this.nowUs();
    if (this.log.length < this.maxLog) this.log.push(entry);
    for (const fn of this.listeners) fn(entry);
    return entry;
  }

  /** Records a fault, once per transaction. */
  violation(text) {
    if (this.open) {
      if (this.open.reported) return;
      this.open.reported = true;
    }
    this.violations.push({ timeUs: this.nowUs(), text });
  }

  pinsOk() {
    const g = this.rp2040.gpio;
    return g[this.sdaPin].functionSelect === 3 && g[this.sclPin].functionSelect === 3;
  }

  handleStart(repeated) {
    this.sync();
    const context = this.shadow[0] ?? this.context();
    if (this.bitNs() < 2500 - 1e-6 && this.warnings.length < 20) {
      this.warnings.push({ timeUs: this.nowUs(), text: `SCL period ${(this.bitNs() / 1000).toFixed(3)} us is faster than 400 kHz` });
    }
    if (!repeated && this.sdaHeld()) {
      // SDA is low already: no START can be made
      this.arbitrationLost(0);
      return;
    }
    if (repeated) {
      // SDA let go while SCL is low, then SCL rises: SDA must be high
      this.edge('rise');
      if (this.sdaHeld()) { this.arbitrationLost(0); return; }
    }
    if (!repeated) {
      if (this.open) this.violation('START while the previous transaction has not STOPped');
      this.open = { addr: null, context, startIndex: this.log.length, reported: false };
    } else if (!this.open) {
      this.open = { addr: null, context, startIndex: this.log.length, reported: false };
    } else if (context !== this.open.context) {
      this.violation(`repeated START queued from ${context} context inside a transaction opened from ${this.open.context} context`);
    }
    this.record({ type: repeated ? 'restart' : 'start', context });
    this.target = null;
    this.edge('fall');
    for (const d of this.devices.values()) d.i2cStart?.();
    this.after(1, () => this.i2c.completeStart());
  }

  handleConnect(addr, mode) {
    const read = mode === 1;
    const lost = this.lostAtBit((addr << 1) | (read ? 1 : 0));
    if (lost) {
      this.record({ type: 'address', addr, read, ack: false, lost: true });
      this.arbitrationLost(lost);
      return;
    }
    const device = this.pinsOk() ? this.devices.get(addr) : undefined;
    // a device holding SDA low looks like an ACK
    const ack = this.sdaHeldAt(9) || (!!device && device.i2cConnect(read) !== false);
    this.pulses(9);
    this.target = ack ? device : null;
    if (this.open) {
      if (this.open.addr === null) this.open.addr = addr;
      else if (this.open.addr !== addr) this.violation(`repeated START to 0x${addr.toString(16)} inside a transaction with 0x${this.open.addr.toString(16)}`);
    }
    this.record({ type: 'address', addr, read, ack });
    this.after(9, this.byteDone(() => this.i2c.completeConnect(ack)));
  }

  checkByteContext() {
    const ctx = this.sync();
    if (ctx && this.open && ctx !== this.open.context) {
      this.violation(`byte queued from ${ctx} context inside a transaction opened from ${this.open.context} context`);
    }
  }

  handleWrite(byte) {
    this.checkByteContext();
    const lost = this.lostAtBit(byte);
    if (lost) {
      this.record({ type: 'write', byte, ack: false, lost: true });
      this.arbitrationLost(lost);
      return;
    }
    const held = this.sdaHeldAt(9);
    const ack = held || (!!this.target && this.target.i2cWrite(byte) !== false);
    this.pulses(9);
    this.record({ type: 'write', byte, ack });
    this.after(9, this.byteDone(() => this.i2c.completeWrite(ack)));
  }

  handleRead(ack) {
    this.checkByteContext();
    let byte = this.target ? this.target.i2cRead() & 0xff : 0xff;
    for (let i = 1; i <= 8; i++) if (this.sdaHeldAt(i)) byte &= ~(1 << (8 - i));
    this.pulses(9);
    this.record({ type: 'read', byte, ack });
    this.after(9, this.byteDone(() => this.i2c.completeRead(byte)));
  }

  handleStop() {
    // SDA low while SCL is low, SCL rises, then SDA is let go
    for (const d of this.lineDevices) d.stopComing?.();
    this.edge('rise');
    if (this.target) this.target.i2cStop?.();
    this.target = null;
    this.open = null;
    if (this.sdaHeld()) {
      // the controller has done its part; the wire saw no STOP
      this.record({ type: 'stop-lost' });
      this.after(1, () => {
        const had = this.i2c.intRaw & R_STOP_DET;
        this.i2c.completeStop();
        if (!had) { this.i2c.intRaw &= ~R_STOP_DET; this.i2c.checkInterrupts(); }
      });
      return;
    }
    this.record({ type: 'stop' });
    this.after(1, () => this.i2c.completeStop());
  }

  /** Whole transactions, START to STOP: {timeUs, endUs, addr, context, events}. */
  transactions() {
    const out = [];
    let cur = null;
    for (const e of this.log) {
      if (e.type === 'start') {
        cur = { timeUs: e.timeUs, endUs: null, addr: null, context: e.context, events: [e] };
        out.push(cur);
        continue;
      }
      if (!cur) continue;
      cur.events.push(e);
      if (e.type === 'address' && cur.addr === null) cur.addr = e.addr;
      if (['stop', 'stop-lost', 'arb-lost', 'reset'].includes(e.type)) { cur.endUs = e.timeUs; cur = null; }
    }
    return out;
  }

  /** Throws if any transaction started inside another one. */
  assertNoOverlap() {
    if (this.violations.length) {
      const list = this.violations.map((v) => `  at ${v.timeUs.toFixed(1)} us: ${v.text}`).join('\n');
      throw new Error(`I2C transactions overlapped:\n${list}`);
    }
  }

  /** A readable dump of the monitor log, one line per event. */
  format(entries = this.log) {
    return entries.map((e) => {
      const t = `${e.timeUs.toFixed(1).padStart(12)} us`;
      switch (e.type) {
        case 'address': return `${t} ADDR 0x${e.addr.toString(16)} ${e.read ? 'R' : 'W'} ${e.lost ? 'LOST' : e.ack ? 'ACK' : 'NACK'}`;
        case 'write': return `${t} W 0x${e.byte.toString(16).padStart(2, '0')} ${e.lost ? 'LOST' : e.ack ? 'ACK' : 'NACK'}`;
        case 'read': return `${t} R 0x${e.byte.toString(16).padStart(2, '0')} ${e.ack ? 'ACK' : 'NACK'}`;
        default: return `${t} ${e.type.toUpperCase()}${e.context ? ` (${e.context})` : ''}${e.gpio ? ' by hand' : ''}`;
      }
    }).join('\n');
  }
}
