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
// Monitor entries: {timeUs, type, ...} with type
//   'start' | 'restart'             {context}
//   'address'                       {addr, read, ack}
//   'write'                         {byte, ack}
//   'read'                          {byte, ack}  (ack: the controller's ACK)
//   'stop'
// `context` is 'thread' or 'irq': where the command that caused the event was
// queued (the core's IPSR at the write to IC_DATA_CMD).
//
// Overlap check: a transaction runs from START to STOP and may contain
// repeated STARTs. It is a fault if a START comes while one is open, if a
// repeated START addresses another device, or if a repeated START or a byte
// was queued from another context (interrupt vs thread) than the one that
// opened the transaction: that is a second transaction cutting into the
// first, which the controller turns into one garbled bus sequence.

const IC_DATA_CMD = 0x10;

export class I2CBus {
  constructor(rp2040, i2c, { sdaPin, sclPin, timing = true, nowUs }) {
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
    this.alarm = rp2040.clock.createAlarm(() => {
      const fn = this.pendingFn;
      this.pendingFn = null;
      if (fn) fn();
    });
    this.listeners = new Set();
    this.install();
  }

  attach(device) {
    this.devices.set(device.address, device);
    return device;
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

  after(bits, fn) {
    if (!this.timing) { fn(); return; }
    this.pendingFn = fn;
    this.alarm.schedule(bits * this.bitNs());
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
    for (const d of this.devices.values()) d.i2cStart?.();
    this.after(1, () => this.i2c.completeStart());
  }

  handleConnect(addr, mode) {
    const read = mode === 1;
    const device = this.pinsOk() ? this.devices.get(addr) : undefined;
    const ack = !!device && device.i2cConnect(read) !== false;
    this.target = ack ? device : null;
    if (this.open) {
      if (this.open.addr === null) this.open.addr = addr;
      else if (this.open.addr !== addr) this.violation(`repeated START to 0x${addr.toString(16)} inside a transaction with 0x${this.open.addr.toString(16)}`);
    }
    this.record({ type: 'address', addr, read, ack });
    this.after(9, () => this.i2c.completeConnect(ack));
  }

  checkByteContext() {
    const ctx = this.sync();
    if (ctx && this.open && ctx !== this.open.context) {
      this.violation(`byte queued from ${ctx} context inside a transaction opened from ${this.open.context} context`);
    }
  }

  handleWrite(byte) {
    this.checkByteContext();
    const ack = !!this.target && this.target.i2cWrite(byte) !== false;
    this.record({ type: 'write', byte, ack });
    this.after(9, () => this.i2c.completeWrite(ack));
  }

  handleRead(ack) {
    this.checkByteContext();
    const byte = this.target ? this.target.i2cRead() & 0xff : 0xff;
    this.record({ type: 'read', byte, ack });
    this.after(9, () => this.i2c.completeRead(byte));
  }

  handleStop() {
    this.record({ type: 'stop' });
    this.open = null;
    if (this.target) this.target.i2cStop?.();
    this.target = null;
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
      if (e.type === 'stop') { cur.endUs = e.timeUs; cur = null; }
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
        case 'address': return `${t} ADDR 0x${e.addr.toString(16)} ${e.read ? 'R' : 'W'} ${e.ack ? 'ACK' : 'NACK'}`;
        case 'write': return `${t} W 0x${e.byte.toString(16).padStart(2, '0')} ${e.ack ? 'ACK' : 'NACK'}`;
        case 'read': return `${t} R 0x${e.byte.toString(16).padStart(2, '0')} ${e.ack ? 'ACK' : 'NACK'}`;
        default: return `${t} ${e.type.toUpperCase()}${e.context ? ` (${e.context})` : ''}`;
      }
    }).join('\n');
  }
}
