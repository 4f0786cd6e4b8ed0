// A USB host on the board's USB port, driving the clock's CDC ACM console
// the way real hosts do, one transaction at a time on a full-speed wire
// (12 Mbit/s) against the controller model of chip/usbctrl.mjs:
// - it waits for the device's pull-up, debounces the attach (100 ms), holds
//   the bus in reset (10 ms) and lets it recover (10 ms);
// - enumeration reads the device descriptor, the configuration descriptor
//   (9 bytes, then all of it) and the string descriptors, then sets the
//   configuration; SET_ADDRESS is followed by the 2 ms the device may take;
// - a terminal opening the port: SET_CONTROL_LINE_STATE, SET_LINE_CODING
//   with its 7-byte data stage, GET_LINE_CODING;
// - each stage's first token follows the previous handshake after the
//   inter-packet gap, about 3 us later, often before the firmware has
//   answered the SETUP; a NAKed control token is tried again every 10 us for
//   up to 50 ms (a real host waits seconds; the transfer then counts as
//   timed out); a token without an answer is tried three times;
// - data toggles as USB 2.0 (chapter 8) keeps them: DATA1 for the first
//   data stage packet and the status stage, DATA0 on the bulk endpoints
//   after SET_CONFIGURATION and after a bus reset; an IN packet with the
//   wrong toggle is acknowledged and dropped (counted in `toggleErrors`);
// - the bulk IN endpoint is polled while the device is configured: again at
//   once after data, 125 us after a NAK (a coarse stand-in for a host
//   controller's retries within each 1 ms frame);
// - like Linux and Windows, it first reads 64 bytes of the device descriptor
//   at address 0 and resets the bus after the first data packet, without a
//   status stage, before starting again (`firstDescriptorReset: false` goes
//   straight to SET_ADDRESS);
// - behaviours of particular hosts, by option: `windows` asks for 255 bytes
//   of the configuration at once and for the device qualifier, which must
//   stall;
//   `abandonOnClose` makes closePort() start a control read, take its data
//   and send the next SETUP 1 ms later without the status stage, as macOS
//   does when a port closes (abandonControlRead() does it on its own);
//   `zeroTime` puts no time on the wire at all: each token follows the
//   previous handshake in the same instant (only NAK retries take time);
// - hosts that start over on a pipe or a transfer: clearHalt() (libusb's
//   clear_halt, WinUsb_ResetPipe) and setInterface() restart the data
//   toggles at DATA0 once the request's status stage has gone, with the
//   pipe idle meanwhile; abortLineCoding() sends SET_LINE_CODING's SETUP
//   and gives up before the data stage; setControlLines(v, {skipStatus})
//   sends a control write and never asks for its status stage;
//   pauseBulkIn() stops polling the bulk IN endpoint (an application that
//   does not read) until resumeBulkIn();
// - a SOF every 1 ms from the end of the first bus reset (the port is
//   enabled; `sofPhaseUs` later), none during a reset; the frames do not schedule the
//   transactions (a SOF takes no bus time here);
// Not modelled: other transfers sharing the bus, suspend, the
// notification endpoint (never polled), error retries of a real controller
// beyond the three above.

const BIT_US = 1 / 12;
const TOKEN_BITS = 35; // SYNC, PID, address, endpoint, CRC5, EOP
const HANDSHAKE_BITS = 19;
const TURNAROUND_BITS = 8;
const GAP_US = 0.5; // between one transaction's handshake and the next token
const dataBits = (n) => 8 + 8 + 8 * n + 16 + 3;

const NAK_RETRY_US = 10;
const CONTROL_TIMEOUT_US = 50e3;
const BULK_RETRY_US = 125;
const NO_ANSWER_TRIES = 3;
const SOF_PERIOD_US = 1000;

export const DEFAULT_LINE_CODING = Object.freeze({ rate: 115200, stopBits: 0, parity: 0, dataBits: 8 });

const DESC_DEVICE = 1, DESC_CONFIGURATION = 2, DESC_STRING = 3, DESC_INTERFACE = 4, DESC_ENDPOINT = 5;

function setupPacket(requestType, request, value, index, length) {
  return Uint8Array.of(requestType, request, value & 0xff, value >> 8, index & 0xff, index >> 8, length & 0xff, length >> 8);
}
export const encodeLineCoding = (c) => Uint8Array.of(c.rate & 0xff, (c.rate >> 8) & 0xff, (c.rate >> 16) & 0xff, (c.rate >>> 24) & 0xff, c.stopBits, c.parity, c.dataBits);
export const decodeLineCoding = (b) => ({ rate: (b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24) >>> 0, stopBits: b[4], parity: b[5], dataBits: b[6] });

/** The bulk endpoints of the first CDC data interface (class 0x0A) in a configuration descriptor. */
export function cdcDataEndpoints(config) {
  const found = { in: -1, out: -1, inPacket: 64, outPacket: 64 };
  let inData = false;
  for (let at = 0; at + 2 <= config.length && config[at] >= 2; at += config[at]) {
    if (config[at + 1] === DESC_INTERFACE) inData = config[at + 5] === 0x0a;
    if (inData && config[at + 1] === DESC_ENDPOINT && (config[at + 3] & 3) === 2) {
      const packet = config[at + 4] | config[at + 5] << 8;
      if (config[at + 2] & 0x80) { found.in = config[at + 2] & 0x0f; found.inPacket = packet; }
      else { found.out = config[at + 2] & 0x0f; found.outPacket = packet; }
    }
  }
  return found;
}

export class UsbHost {
  /**
   * @param port the device side of the wire (installUsbDevice)
   * @param opts.schedule (ns, fn) runs fn after ns of emulated time
   * @param opts.nowUs () emulated time
   */
  constructor(port, {
    schedule, nowUs, address = 5, firstDescriptorReset = true, windows = false, abandonOnClose = false, openPort = true,
    controlLines = 3, lineCoding = DEFAULT_LINE_CODING, attachDelayMs = 100, trace = false, zeroTime = false,
    sofPhaseUs = 0,
  } = {}) {
    this.sofPhaseUs = sofPhaseUs;
    this.port = port;
    this.schedule = schedule;
    this.nowUs = nowUs;
    this.opts = { address, firstDescriptorReset, windows, abandonOnClose, openPort, controlLines, lineCoding, attachDelayMs };
    this.transfers = []; // every control transfer: {what, status, data, timeUs}
    this.errors = [];
    this.toggleErrors = 0;
    this.packets = []; // bulk IN packets: {timeUs, length}
    this.onData = null;
    this.onConfigured = null;
    this.configuredUs = null;
    this.connectedUs = null;
    this.deviceDescriptor = null;
    this.configDescriptor = null;
    this.strings = {};
    this.lineCoding = null; // what GET_LINE_CODING last returned
    this.outQueue = [];
    this.address = 0;
    this.configured = false;
    this.epoch = 0;
    this.controlJobs = [];
    this.controlBusy = false;
    this.bulk = null;
    this.inToggle = 0;
    this.outToggle = 0;
    this.outBusy = false;
    this.inPaused = 0;
    this.inReset = false;
    this.framesRunning = false;
    this.frame = 0;
    this.wireScale = zeroTime ? 0 : 1;
    this.attached = false;
    this.trace = trace ? [] : null; // every transaction: {timeUs, kind, ep, status, length, pid}
  }

  /** The cable goes in: enumeration starts once the device's pull-up is seen. */
  attach() {
    this.attached = true;
    const start = () => {
      if (this.connectedUs !== null) return;
      this.connectedUs = this.nowUs();
      this.control(function* () { yield* this.enumerate(); });
    };
    if (this.port.pullUp) start();
    else {
      const off = this.port.onPullUp((on) => { if (on) { off(); start(); } });
    }
  }

  // ------------------------------------------------------------ the user's side
  /** A terminal opens the port: control lines, line coding and its read-back. */
  openPort({ controlLines = this.opts.controlLines, lineCoding = this.opts.lineCoding } = {}) {
    this.control(function* () { yield* this.open(controlLines, lineCoding); });
  }

  /** The terminal closes the port (DTR and RTS low). */
  closePort() {
    if (this.opts.abandonOnClose) this.abandonControlRead();
    this.control(function* () {
      yield* this.controlWrite('SET_CONTROL_LINE_STATE 0', setupPacket(0x21, 0x22, 0, 0, 0));
    });
  }

  /**
   * A control read (GET_LINE_CODING) whose data the host takes and whose
   * status stage it never sends; the next transfer follows 1 ms later.
   */
  abandonControlRead() {
    this.control(function* () {
      yield* this.controlRead('GET_LINE_CODING (abandoned)', setupPacket(0xa1, 0x21, 0, 0, 7), { abandon: true });
      yield 1e3;
    });
  }

  /** `skipStatus`: the host never asks for the status stage; its next transfer follows `gapUs` later. */
  setControlLines(value, { skipStatus = false, gapUs = 1e3 } = {}) {
    this.control(function* () {
      yield* this.controlWrite(`SET_CONTROL_LINE_STATE ${value}${skipStatus ? ' (status skipped)' : ''}`, setupPacket(0x21, 0x22, value, 0, 0), null, { skipStatus });
      if (skipStatus) yield gapUs;
    });
  }

  /** SET_LINE_CODING's SETUP, then nothing: the host gives up before the data stage; the next transfer follows `gapUs` later. */
  abortLineCoding({ gapUs = 1e3 } = {}) {
    this.control(function* () {
      const s = yield* this.setupStage(setupPacket(0x21, 0x20, 0, 0, 7));
      this.record('SET_LINE_CODING (aborted)', s === 'ack' ? 'abandoned' : `setup ${s}`);
      yield gapUs;
    });
  }

  /** CLEAR_FEATURE(ENDPOINT_HALT) for an endpoint address (0x82 bulk IN): its toggle starts again at DATA0. */
  clearHalt(endpoint) {
    this.control(function* () {
      yield* this.restartingPipes(`CLEAR_FEATURE(ENDPOINT_HALT, 0x${endpoint.toString(16)})`, setupPacket(0x02, 1, 0, endpoint, 0),
        endpoint & 0x80 ? ['in'] : ['out']);
    });
  }

  /** SET_INTERFACE: both bulk toggles of that interface start again at DATA0. */
  setInterface(iface, alternate = 0) {
    this.control(function* () {
      yield* this.restartingPipes(`SET_INTERFACE(${iface}, ${alternate})`, setupPacket(0x01, 11, alternate, iface, 0), ['in', 'out']);
    });
  }

  *restartingPipes(what, packet, pipes) {
    // The pipe is idle while its toggle is restarted.
    this.inPaused++;
    const r = yield* this.controlWrite(what, packet);
    if (r.status === 'ok') {
      if (pipes.includes('in')) this.inToggle = 0;
      if (pipes.includes('out')) this.outToggle = 0;
    }
    this.inPaused--;
  }

  pauseBulkIn() { this.inPaused++; }
  resumeBulkIn() { if (this.inPaused > 0) this.inPaused--; }

  setLineCoding(coding) {
    this.control(function* () { yield* this.controlWrite('SET_LINE_CODING', setupPacket(0x21, 0x20, 0, 0, 7), encodeLineCoding(coding)); });
  }

  getLineCoding() {
    this.control(function* () { yield* this.readLineCoding(); });
  }

  /** Bytes typed at the terminal, sent on the bulk OUT endpoint. */
  send(bytes) {
    for (const b of bytes) this.outQueue.push(b);
    this.startOut();
  }

  /** Bytes the host still has to send. */
  get pendingOut() { return this.outQueue.length; }

  /** Control transfers that did not end as they should. */
  get failedTransfers() { return this.transfers.filter((t) => t.status !== 'ok' && t.status !== 'abandoned'); }

  // ------------------------------------------------------------ running
  run(gen, epoch = null) {
    const step = () => {
      for (;;) {
        if (epoch !== null && epoch !== this.epoch) return;
        const r = gen.next();
        if (r.done) return;
        // No time in between: the device gets no instruction either.
        if (r.value > 0) { this.schedule(r.value * 1000, step); return; }
      }
    };
    step();
  }

  /** Control transfers take turns on endpoint 0. */
  control(job) {
    this.controlJobs.push(job);
    if (this.controlBusy) return;
    this.controlBusy = true;
    const self = this;
    this.run((function* () {
      while (self.controlJobs.length > 0) yield* self.controlJobs.shift().call(self);
      self.controlBusy = false;
    })());
  }

  /** One transaction: the token goes out, the device answers, the handshake ends it. */
  *transaction(fn, dataBytes, kind = '', ep = 0) {
    const w = this.wireScale;
    yield TOKEN_BITS * BIT_US * w;
    const r = fn();
    this.trace?.push({ timeUs: this.nowUs(), kind, ep, status: r.status, length: r.data ? r.data.length : dataBytes, pid: r.pid });
    const n = r.data ? r.data.length : dataBytes;
    if (r.status === 'ack') {
      yield (TURNAROUND_BITS + dataBits(n) + TURNAROUND_BITS + HANDSHAKE_BITS) * BIT_US * w;
      r.complete?.();
    } else if (r.status === 'none') {
      yield 18 * BIT_US * w; // the host's time-out for an answer
    } else {
      yield (TURNAROUND_BITS + HANDSHAKE_BITS) * BIT_US * w;
    }
    yield GAP_US * w;
    return r;
  }

  /** A control-pipe transaction, tried again while NAKed or unanswered. */
  *controlTransaction(fn, dataBytes, kind) {
    const deadline = this.nowUs() + CONTROL_TIMEOUT_US;
    for (let unanswered = 0; ;) {
      const r = yield* this.transaction(fn, dataBytes, kind, 0);
      if (r.status === 'nak') {
        if (this.nowUs() > deadline) return { status: 'timeout' };
        yield NAK_RETRY_US;
      } else if (r.status === 'none') {
        if (++unanswered >= NO_ANSWER_TRIES) return { status: 'no answer' };
      } else {
        return r;
      }
    }
  }

  record(what, status, data = null) {
    const t = { what, status, data, timeUs: this.nowUs() };
    this.transfers.push(t);
    if (status !== 'ok' && status !== 'abandoned') this.errors.push(`${what}: ${status}`);
    return t;
  }

  *setupStage(packet) {
    const address = this.address;
    const r = yield* this.controlTransaction(() => this.port.setup(address, packet), 8, 'SETUP');
    return r.status;
  }

  /**
   * A control read: SETUP, IN packets until a short one or wLength, then the
   * zero-length OUT status stage. `abandon`: stop after the data, without the
   * status stage; `firstPacketOnly`: stop after the first data packet.
   */
  *controlRead(what, packet, { abandon = false, firstPacketOnly = false, expectStall = false } = {}) {
    const wLength = packet[6] | packet[7] << 8;
    const s = yield* this.setupStage(packet);
    if (s !== 'ack') return this.record(what, `setup ${s}`);
    const address = this.address;
    const data = [];
    let pid = 1;
    for (;;) {
      const r = yield* this.controlTransaction(() => this.port.in(address, 0), 0, 'IN');
      if (expectStall) return this.record(what, r.status === 'stall' ? 'ok' : `${r.status}, not STALL`, Uint8Array.from(r.data ?? []));
      if (r.status !== 'ack') return this.record(what, r.status, Uint8Array.from(data));
      if (r.pid !== pid) { this.toggleErrors++; continue; }
      pid ^= 1;
      data.push(...r.data);
      if (data.length > wLength) return this.record(what, `${data.length} bytes for ${wLength}`, Uint8Array.from(data));
      if (firstPacketOnly) return this.record(what, 'abandoned', Uint8Array.from(data));
      if (r.data.length < 64 || data.length === wLength) break;
    }
    if (abandon) return this.record(what, 'abandoned', Uint8Array.from(data));
    const st = yield* this.controlTransaction(() => this.port.out(address, 0, 1, new Uint8Array(0)), 0, 'OUT');
    return this.record(what, st.status === 'ack' ? 'ok' : `status ${st.status}`, Uint8Array.from(data));
  }

  /** A control write: SETUP, the OUT data stage if any, the zero-length IN status stage. */
  *controlWrite(what, packet, data = null, { skipStatus = false } = {}) {
    const s = yield* this.setupStage(packet);
    if (s !== 'ack') return this.record(what, `setup ${s}`);
    const address = this.address;
    if (data) {
      let pid = 1;
      for (let at = 0; at < data.length || at === 0; at += 64) {
        const piece = data.subarray(at, at + 64);
        const r = yield* this.controlTransaction(() => this.port.out(address, 0, pid, piece), piece.length, 'OUT');
        if (r.status !== 'ack') return this.record(what, `data ${r.status}`);
        pid ^= 1;
        if (piece.length < 64) break;
      }
    }
    if (skipStatus) return this.record(what, 'abandoned');
    for (;;) {
      const r = yield* this.controlTransaction(() => this.port.in(address, 0), 0, 'IN');
      if (r.status !== 'ack') return this.record(what, `status ${r.status}`);
      if (r.pid !== 1) { this.toggleErrors++; continue; }
      if (r.data.length !== 0) return this.record(what, `status stage with ${r.data.length} bytes`);
      return this.record(what, 'ok');
    }
  }

  /** SOF every millisecond while the port is enabled (not in reset). */
  startFrames() {
    if (this.framesRunning) return;
    this.framesRunning = true;
    this.frame = 0;
    const tick = () => {
      if (!this.inReset) this.port.sof?.(this.frame = (this.frame + 1) & 0x7ff);
      this.schedule(SOF_PERIOD_US * 1000, tick);
    };
    this.schedule((SOF_PERIOD_US + this.sofPhaseUs) * 1000, tick);
  }

  *busReset() {
    this.inReset = true;
    this.epoch++;
    this.address = 0;
    this.configured = false;
    this.bulk = null;
    this.outBusy = false;
    yield 10e3; // SE0 for 10 ms
    this.trace?.push({ timeUs: this.nowUs(), kind: 'RESET' });
    this.port.busReset();
    this.inReset = false;
    this.startFrames();
    yield 10e3; // reset recovery
  }

  *enumerate() {
    yield this.opts.attachDelayMs * 1e3;
    yield* this.busReset();
    if (this.opts.firstDescriptorReset) {
      yield* this.controlRead('GET_DESCRIPTOR device 64 at address 0', setupPacket(0x80, 6, DESC_DEVICE << 8, 0, 64), { firstPacketOnly: true });
      yield* this.busReset();
    }
    const set = yield* this.controlWrite(`SET_ADDRESS ${this.opts.address}`, setupPacket(0x00, 5, this.opts.address, 0, 0));
    if (set.status !== 'ok') return;
    this.address = this.opts.address;
    yield 2e3;
    const dev = yield* this.controlRead('GET_DESCRIPTOR device', setupPacket(0x80, 6, DESC_DEVICE << 8, 0, 18));
    if (dev.status !== 'ok') return;
    if (dev.data.length !== 18 || dev.data[0] !== 18 || dev.data[1] !== DESC_DEVICE) {
      this.errors.push(`device descriptor ${Array.from(dev.data)}`);
      return;
    }
    this.deviceDescriptor = dev.data;
    const head = yield* this.controlRead('GET_DESCRIPTOR configuration 9', setupPacket(0x80, 6, DESC_CONFIGURATION << 8, 0, 9));
    if (head.status !== 'ok') return;
    if (head.data.length !== 9 || head.data[1] !== DESC_CONFIGURATION) {
      this.errors.push(`configuration descriptor head ${Array.from(head.data)}`);
      return;
    }
    const total = head.data[2] | head.data[3] << 8;
    // Windows asks for 255 bytes at once; the answer ends with a short packet.
    const asked = this.opts.windows ? 255 : total;
    const cfg = yield* this.controlRead(`GET_DESCRIPTOR configuration ${asked}`, setupPacket(0x80, 6, DESC_CONFIGURATION << 8, 0, asked));
    if (cfg.status !== 'ok') return;
    if (cfg.data.length !== total) {
      this.errors.push(`configuration descriptor of ${cfg.data.length} bytes, ${total} announced`);
      return;
    }
    this.configDescriptor = cfg.data;
    if (this.opts.windows) {
      // A full-speed-only device has no qualifier and must stall the request.
      const q = yield* this.controlRead('GET_DESCRIPTOR device qualifier', setupPacket(0x80, 6, 6 << 8, 0, 10), { expectStall: true });
      if (q.status !== 'ok') return;
    }
    const langs = yield* this.controlRead('GET_DESCRIPTOR string 0', setupPacket(0x80, 6, DESC_STRING << 8, 0, 255));
    if (langs.status !== 'ok') return;
    const lang = langs.data.length >= 4 ? langs.data[2] | langs.data[3] << 8 : 0x0409;
    for (const [name, at] of [['manufacturer', 14], ['product', 15], ['serial', 16]]) {
      const index = this.deviceDescriptor[at];
      if (index === 0) continue;
      const s = yield* this.controlRead(`GET_DESCRIPTOR string ${index}`, setupPacket(0x80, 6, DESC_STRING << 8 | index, lang, 255));
      if (s.status !== 'ok') return;
      if (s.data[0] !== s.data.length || s.data[1] !== DESC_STRING) {
        this.errors.push(`string ${index}: ${Array.from(s.data)}`);
        return;
      }
      this.strings[name] = String.fromCharCode(...Array.from({ length: (s.data.length - 2) >> 1 }, (_, i) => s.data[2 + 2 * i] | s.data[3 + 2 * i] << 8));
    }
    const conf = yield* this.controlWrite('SET_CONFIGURATION 1', setupPacket(0x00, 9, 1, 0, 0));
    if (conf.status !== 'ok') return;
    this.bulk = cdcDataEndpoints(this.configDescriptor);
    this.configured = true;
    this.inToggle = 0;
    this.outToggle = 0;
    this.configuredUs = this.nowUs();
    this.onConfigured?.();
    this.startIn();
    this.startOut();
    if (this.opts.openPort) yield* this.open(this.opts.controlLines, this.opts.lineCoding);
  }

  *open(controlLines, lineCoding) {
    yield* this.controlWrite(`SET_CONTROL_LINE_STATE ${controlLines}`, setupPacket(0x21, 0x22, controlLines, 0, 0));
    if (lineCoding) {
      yield* this.controlWrite('SET_LINE_CODING', setupPacket(0x21, 0x20, 0, 0, 7), encodeLineCoding(lineCoding));
      yield* this.readLineCoding();
    }
  }

  *readLineCoding() {
    const r = yield* this.controlRead('GET_LINE_CODING', setupPacket(0xa1, 0x21, 0, 0, 7));
    if (r.status === 'ok' && r.data.length === 7) this.lineCoding = decodeLineCoding(r.data);
    else if (r.status === 'ok') this.errors.push(`GET_LINE_CODING: ${r.data.length} bytes`);
  }

  // ------------------------------------------------------------ bulk endpoints
  startIn() {
    if (!this.configured || this.bulk.in < 0) return;
    const self = this, epoch = this.epoch, ep = this.bulk.in;
    this.run((function* () {
      for (;;) {
        if (self.inPaused > 0) { yield BULK_RETRY_US; continue; }
        const address = self.address;
        const r = yield* self.transaction(() => self.port.in(address, ep), 0, 'IN', ep);
        if (r.status !== 'ack') { yield BULK_RETRY_US; continue; }
        if (r.pid !== self.inToggle) { self.toggleErrors++; continue; }
        self.inToggle ^= 1;
        self.packets.push({ timeUs: self.nowUs(), length: r.data.length });
        if (r.data.length > 0) self.onData?.(r.data);
      }
    })(), epoch);
  }

  startOut() {
    if (!this.configured || this.outBusy || this.outQueue.length === 0 || this.bulk.out < 0) return;
    this.outBusy = true;
    const self = this, epoch = this.epoch, ep = this.bulk.out;
    this.run((function* () {
      while (self.outQueue.length > 0) {
        const piece = Uint8Array.from(self.outQueue.slice(0, self.bulk.outPacket));
        const address = self.address;
        const r = yield* self.transaction(() => self.port.out(address, ep, self.outToggle, piece), piece.length, 'OUT', ep);
        if (r.status !== 'ack') { yield BULK_RETRY_US; continue; }
        self.outToggle ^= 1;
        self.outQueue.splice(0, piece.length);
      }
      self.outBusy = false;
    })(), epoch);
  }
}
