// The board's I2C bus at line level: SCL and SDA are wired-AND with
// pull-ups, and everything on the bus sees every edge.
//
// Drivers of the lines: the controller (chip/i2c-master-lines.mjs plays its
// steps as SCL and SDA levels; its drive reaches the wire only while GPIO 6/7
// are in the I2C function), the GPIOs themselves when they are in the SIO
// function with their output enabled and low (the firmware clocking the bus
// by hand), the target chips (devices/i2c-target.mjs wraps each register
// model: it ACKs, sends its bits and may stretch SCL) and devices without an
// address that only pull the lines (devices/i2c-stuck-device.mjs). The pads
// read the lines.
//
// When a line changes, the targets and line devices see the edge: an SCL
// rise or fall, or, while SCL is high, a START (SDA falls) or a STOP (SDA
// rises). When both lines change at once (the controller reset while it
// drove both low) SDA moves first: a target may take that as one more bit.
// A START or STOP made by hand (SCL not in the I2C function) is logged like
// the controller's.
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
//                                   (or of the START it could not make yet)
// `context` is 'thread' or 'irq': where the command that caused the event was
// queued (the core's IPSR at the write to IC_DATA_CMD). Bytes are logged when
// their ninth clock is through.
//
// Overlap check: a transaction runs from START to STOP and may contain
// repeated STARTs. It is a fault if a START comes while one is open, if a
// repeated START addresses another device, or if a repeated START or a byte
// was queued from another context (interrupt vs thread) than the one that
// opened the transaction: that is a second transaction cutting into the
// first, which the controller turns into one garbled bus sequence.

import { modelI2cController } from './chip/i2c-controller.mjs';
import { I2cMasterLines } from './chip/i2c-master-lines.mjs';
import { I2cTarget } from './devices/i2c-target.mjs';

const IC_DATA_CMD = 0x10;
const R_STOP_DET = 1 << 9;
const FUNC_I2C = 3, FUNC_SIO = 5;

export class I2CBus {
  /**
   * `padInput(pin, low)` makes a pad read the line: low true when something
   * pulls it down, false when the pull-up holds it high (default: set the
   * pad's input directly). `timer` schedules the targets' own delays (clock
   * stretching); by default the chip's clock alarms.
   */
  constructor(rp2040, i2c, { sdaPin, sclPin, nowUs, padInput, timer }) {
    this.rp2040 = rp2040;
    this.i2c = i2c;
    this.sdaPin = sdaPin;
    this.sclPin = sclPin;
    this.nowUs = nowUs;
    this.timer = timer ?? {
      schedule: (ns, fn) => { const a = rp2040.clock.createAlarm(fn); a.schedule(ns); return a; },
      cancel: (a) => a.cancel(),
    };
    this.devices = new Map(); // address -> register model
    this.targets = new Map(); // register model -> its line-level target
    this.log = [];
    this.violations = [];
    this.warnings = [];
    this.maxLog = 200000;
    this.open = null; // {addr, context, startIndex}
    this.shadow = []; // queueing context of each IC_DATA_CMD entry, FIFO order
    this.listeners = new Set();
    this.lineDevices = [];
    this.padInput = padInput ?? ((pin, low) => rp2040.gpio[pin].setInputValue(!low));
    this.wire = { scl: true, sda: true };
    this.updating = false;
    this.master = new I2cMasterLines(this, i2c);
    this.install();
    modelI2cController(rp2040, i2c, {
      resetBit: i2c === rp2040.i2c[0] ? 3 : 4,
      onReset: () => this.controllerReset(),
    });
    for (const pin of [sdaPin, sclPin]) {
      const p = rp2040.gpio[pin];
      const check = p.checkForUpdates.bind(p);
      // function select, SIO output and pad changes all come through here
      p.checkForUpdates = () => { check(); this.linesChanged(); };
    }
    this.padInput(sclPin, false);
    this.padInput(sdaPin, false);
  }

  createAlarm(fn) { return this.rp2040.clock.createAlarm(fn); }

  /** A chip with an address, wrapped in its line-level target. Returns the chip. */
  attach(chip, options = {}) {
    const target = new I2cTarget(chip, { timer: this.timer, ...options });
    this.devices.set(chip.address, chip);
    this.targets.set(chip, target);
    this.lineDevices.push(target);
    target.attached(this);
    return chip;
  }

  /** The line-level target of an attached chip. */
  targetOf(chip) { return this.targets.get(chip); }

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

  /** Does the GPIO pull its line low: the controller through the I2C function, or SIO? */
  pinPulls(pin, controllerLow) {
    const p = this.rp2040.gpio[pin];
    if (p.functionSelect === FUNC_I2C) return controllerLow;
    if (p.functionSelect === FUNC_SIO) return p.outputEnable && !p.outputValue;
    return false;
  }

  byHand() { return this.rp2040.gpio[this.sclPin].functionSelect !== FUNC_I2C; }

  /** Recomputes both lines and hands every change to what is on the bus. */
  linesChanged() {
    if (this.updating) return; // the loop below looks again once the edge it hands out is through
    this.updating = true;
    try {
      for (let guard = 0; guard < 256; guard++) {
        const scl = !(this.pinPulls(this.sclPin, this.master.sclLow) || this.sclHeld());
        const sda = !(this.pinPulls(this.sdaPin, this.master.sdaLow) || this.sdaHeld());
        const was = this.wire;
        if (scl === was.scl && sda === was.sda) return;
        if (sda !== was.sda) {
          // SDA first when both move; then look again
          this.wire = { scl: was.scl, sda };
          this.padInput(this.sdaPin, !sda);
          if (was.scl) this.condition(sda ? 'stop' : 'start');
        } else {
          this.wire = { scl, sda };
          this.padInput(this.sclPin, !scl);
          for (const d of this.lineDevices) { if (scl) d.sclRise?.(); else d.sclFall?.(); }
        }
        this.master.linesChanged();
      }
      throw new Error('I2C lines do not settle');
    } finally {
      this.updating = false;
    }
  }

  /** SDA moved while SCL was high. */
  condition(type) {
    for (const d of this.lineDevices) {
      if (type === 'start') d.startCondition?.();
      else d.stopCondition?.();
    }
    if (!this.byHand()) return;
    if (type === 'stop') {
      this.record({ type: 'stop', gpio: true });
      this.open = null;
      return;
    }
    if (this.open) this.violation('START made by hand while a transaction is open');
    this.open = { addr: null, context: this.context(), startIndex: this.log.length, reported: false };
    this.record({ type: 'start', context: this.context(), gpio: true });
  }

  /** The block went into reset: the step in flight is dropped and both lines let go. */
  controllerReset() {
    this.shadow = [];
    if (this.open || this.master.steps) this.record({ type: 'reset' });
    this.open = null;
    this.master.reset();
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
    return this.master.lowNs() + this.master.highNs();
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

  lostArbitration() {
    this.record({ type: 'arb-lost' });
    this.open = null;
  }

  byteDone() {
    for (const d of this.lineDevices) d.byteDone?.();
  }

  handleStart(repeated) {
    this.sync();
    const context = this.shadow[0] ?? this.context();
    if (this.bitNs() < 2500 - 1e-6 && this.warnings.length < 20) {
      this.warnings.push({ timeUs: this.nowUs(), text: `SCL period ${(this.bitNs() / 1000).toFixed(3)} us is faster than 400 kHz` });
    }
    const onMade = () => {
      if (!repeated) {
        if (this.open) this.violation('START while the previous transaction has not STOPped');
        this.open = { addr: null, context, startIndex: this.log.length, reported: false };
      } else if (!this.open) {
        this.open = { addr: null, context, startIndex: this.log.length, reported: false };
      } else if (context !== this.open.context) {
        this.violation(`repeated START queued from ${context} context inside a transaction opened from ${this.open.context} context`);
      }
      this.record({ type: repeated ? 'restart' : 'start', context });
    };
    this.master.run(this.master.start(repeated, { onMade, onLost: () => this.lostArbitration() }));
  }

  handleConnect(addr, mode) {
    const read = mode === 1;
    this.master.run(this.master.byteOut((addr << 1) | (read ? 1 : 0), {
      lost: () => {
        this.record({ type: 'address', addr, read, ack: false, lost: true });
        this.lostArbitration();
      },
      done: (ack) => {
        if (this.open) {
          if (this.open.addr === null) this.open.addr = addr;
          else if (this.open.addr !== addr) this.violation(`repeated START to 0x${addr.toString(16)} inside a transaction with 0x${this.open.addr.toString(16)}`);
        }
        this.record({ type: 'address', addr, read, ack });
        this.byteDone();
        this.i2c.completeConnect(ack);
      },
    }));
  }

  checkByteContext() {
    const ctx = this.sync();
    if (ctx && this.open && ctx !== this.open.context) {
      this.violation(`byte queued from ${ctx} context inside a transaction opened from ${this.open.context} context`);
    }
  }

  handleWrite(byte) {
    this.checkByteContext();
    this.master.run(this.master.byteOut(byte, {
      lost: () => {
        this.record({ type: 'write', byte, ack: false, lost: true });
        this.lostArbitration();
      },
      done: (ack) => {
        this.record({ type: 'write', byte, ack });
        this.byteDone();
        this.i2c.completeWrite(ack);
      },
    }));
  }

  handleRead(ack) {
    this.checkByteContext();
    this.master.run(this.master.byteIn(ack, {
      done: (byte) => {
        this.record({ type: 'read', byte, ack });
        this.byteDone();
        this.i2c.completeRead(byte);
      },
    }));
  }

  handleStop() {
    this.master.run(this.master.stop({
      coming: () => { for (const d of this.lineDevices) d.stopComing?.(); },
      done: (made) => {
        this.open = null;
        this.record({ type: made ? 'stop' : 'stop-lost' });
        const had = this.i2c.intRaw & R_STOP_DET;
        this.i2c.completeStop();
        // the controller has done its part; the wire saw no STOP
        if (!made && !had) { this.i2c.intRaw &= ~R_STOP_DET; this.i2c.checkInterrupts(); }
      },
    }));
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
