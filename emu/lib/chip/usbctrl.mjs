// The RP2040 USB controller in device mode, as a host on the wire sees it.
//
// rp2040js treats a buffer as sent the moment the firmware marks it
// AVAILABLE (BUFF_STATUS at once, the data to its host 10 us later), and
// fills an armed OUT buffer as soon as it is armed. The chip does neither:
// an armed buffer waits until the host's token comes for it, however long
// that takes, and the controller answers every token from the buffer-control
// word as it stands at that moment. In particular (RP2040 datasheet, USB
// device controller):
// - a SETUP packet is always accepted at the device's address: it lands in
//   the first 8 bytes of DPRAM, sets SIE_STATUS.SETUP_REC and clears
//   EP_STALL_ARM, and touches nothing else: endpoint 0's buffer-control words
//   stay as they were, so a buffer armed for an abandoned transfer answers
//   the next transfer's first token;
// - a bus reset only sets SIE_STATUS.BUS_RESET: the device address, the
//   endpoint and buffer-control words all stay;
// - an IN token takes the buffer if AVAILABLE and FULL are set (the data PID
//   comes from the word), clears both and sets the endpoint's BUFF_STATUS
//   bit; otherwise NAK, or STALL when the word's STALL bit is set (on
//   endpoint 0 only together with its EP_STALL_ARM bit);
// - an OUT packet fills an AVAILABLE, not FULL buffer: the length goes into
//   the word's LEN field, FULL is set, AVAILABLE cleared, BUFF_STATUS set. A
//   packet whose data PID differs from the word's is a retransmission: it is
//   acknowledged and dropped, and SIE_STATUS.DATA_SEQ_ERROR is set;
// - tokens for another address, or for an endpoint that is not enabled, get
//   no answer.
//
// - the controller owns a buffer while its word has AVAILABLE set, and
//   until the handshake of a transaction that took it: it latches the word
//   when the token comes and writes its result (AVAILABLE and FULL cleared,
//   or FULL and the length of the data received) back over whatever the
//   word holds by then. A store into such a word, or into the buffer's data,
//   races the controller: every one is recorded in `races` (the firmware
//   must take a buffer back first);
// - EP_ABORT (B2 silicon): while an endpoint's bit is set every token for
//   it is NAKed; its EP_ABORT_DONE bit sets once no transaction holds the
//   buffer (at once when none does, else at that transaction's handshake).
//   From then on the buffer is the firmware's. On B0 and B1 (CHIP_ID
//   revision 1, erratum RP2040-E2) the abort does not work: the bit is
//   stored and nothing else happens. rp2040js sets EP_ABORT_DONE at once.
//
// - a SOF sets SOF_RD to the frame number and raises INTR.DEV_SOF, which
//   reading SOF_RD clears;
// - erratum RP2040-E15: the controller can stop answering the host (until
//   it is reset) when a bulk IN buffer is armed in the last ~200 us of a
//   frame. Not made to happen: every such arming (AVAILABLE set more than
//   800 us after the last SOF and before the next) is recorded in
//   `lateArms`, as the races are.
//
// `irqLatencyUs` (settable on the port while running) holds back each rise
// of the USB interrupt by that long, so that every race with the host goes
// the host's way. The firmware must not
// count on answering a SETUP before the host's next token, about 3 us
// later: its handler comes from flash through the XIP cache (measured here
// with the cache model, 2 to 33 us from SETUP_REC to the first buffer
// write of endpoint 0), and other interrupts or a masked section can hold
// it back further.
// Not modelled: double buffering, NAK/STALL status interrupts, suspend
// and resume, the interrupt-per-buffer enables (every completed buffer sets
// BUFF_STATUS).

const SIE_CTRL = 0x4c;
const SIE_CTRL_PULLUP_EN = 1 << 16;
const MAIN_CTRL_CONTROLLER_EN = 1 << 0;
const SIE_STATUS_SETUP_REC = 1 << 17;
const SIE_STATUS_BUS_RESET = 1 << 19;
const SIE_STATUS_RX_OVERFLOW = 1 << 26;
const SIE_STATUS_DATA_SEQ_ERROR = 1 << 31;
const SOF_RD = 0x48;
const INTR_DEV_SOF = 1 << 17;
const EP_ABORT = 0x60;
const EP_ABORT_DONE = 0x64;

const EP_CTRL = 0x08; // EP1 IN; 8 bytes an endpoint, OUT at +4
const EP_CTRL_ENABLE = 1 << 31;
const EP_CTRL_BUFFER_MASK = 0xffc0;
const EP_CTRL_TYPE_BULK = 2 << 26;
const EP_CTRL_TYPE_MASK = 3 << 26;
// RP2040-E15: arming bulk IN this long after a SOF falls in the frame's last ~200 us.
const E15_LATE_AFTER_SOF_US = 800;
const FRAME_US = 1000;
const BUF_CTRL = 0x80; // EP0 IN; 8 bytes an endpoint, OUT at +4
const BUF_CTRL_END = 0x100;
const BUF_FULL = 1 << 15;
const BUF_DATA1 = 1 << 13;
const BUF_STALL = 1 << 11;
const BUF_AVAILABLE = 1 << 10;
const BUF_LEN = 0x3ff;
const EP0_BUFFER = 0x100;
const PACKET = 64;

/**
 * Takes over device mode of rp2040js's controller and returns the device's
 * side of the wire. Every call is one transaction as the controller sees it:
 * `setup`, `in` and `out` return `{status}` with 'ack', 'nak', 'stall' or
 * 'none' (no answer); an acknowledged IN also carries `data` and `pid`.
 * `in` and `out` take the buffer when the token arrives and return
 * `complete()`, which the host calls when the handshake ends: only then does
 * the buffer count as done for the firmware (BUFF_STATUS).
 * `revision`: CHIP_ID's revision field (1 for B0/B1, 2 for B2), which
 * decides whether EP_ABORT works.
 */
export function installUsbDevice(rp, { irqLatencyUs = 0, schedule = null, revision = 2, nowUs = () => 0 } = {}) {
  const ctrl = rp.usbCtrl;
  const latency = holdBackInterrupt(rp, ctrl, schedule);
  latency.us = irqLatencyUs;
  const view = rp.usbDPRAMView;
  const dpram = rp.usbDPRAM;
  const abortWorks = revision >= 2;
  const originalDpramUpdated = ctrl.DPRAMUpdated.bind(ctrl);

  // Buffers the controller holds: buffer-control offset -> the word it
  // latched when the token came, until the handshake.
  const inFlight = new Map();
  const races = [];
  const lateArms = [];
  let lastSofUs = null;
  const bitOf = (at) => 1 << ((at - BUF_CTRL) >> 2);
  const abortDone = (at) => abortWorks && (ctrl.epAbortDone & bitOf(at)) !== 0;
  const aborting = (at) => abortWorks && (ctrl.epAbort & bitOf(at)) !== 0;
  const owned = (at) => inFlight.has(at) || (shadow.getUint32(at, true) & BUF_AVAILABLE) !== 0;
  // The buffer-control words as the firmware last left them, to tell what
  // a store overwrote.
  const shadow = new DataView(new ArrayBuffer(BUF_CTRL_END));
  const race = (at, what) => {
    if (races.length < 1000) races.push({ timeUs: nowUs(), offset: at, what });
  };
  // The buffer-control word of the buffer that holds DPRAM byte `offset`.
  const controlsOf = (offset) => {
    const found = [];
    if (offset >= EP0_BUFFER && offset < EP0_BUFFER + PACKET) found.push(BUF_CTRL, BUF_CTRL + 4);
    for (let ep = 1; ep < 16; ep++) {
      for (const out of [false, true]) {
        const c = view.getUint32(EP_CTRL + 8 * (ep - 1) + (out ? 4 : 0), true);
        const start = c & EP_CTRL_BUFFER_MASK;
        if ((c & EP_CTRL_ENABLE) && start && offset >= start && offset < start + PACKET) found.push(BUF_CTRL + 8 * ep + (out ? 4 : 0));
      }
    }
    return found;
  };
  // Device mode: buffers are only looked at when a token comes.
  ctrl.DPRAMUpdated = (offset, value) => {
    if (ctrl.hostMode) { originalDpramUpdated(offset, value); return; }
    if (offset >= BUF_CTRL && offset < BUF_CTRL_END) {
      if (owned(offset) && !abortDone(offset)) {
        const ep = (offset - BUF_CTRL) >> 3;
        race(offset, `store 0x${(value >>> 0).toString(16)} into the buffer control of EP${ep} ${offset & 4 ? 'OUT' : 'IN'} while the controller ${inFlight.has(offset) ? 'is in a transaction with it' : 'owns it (AVAILABLE)'}`);
      }
      const ep = (offset - BUF_CTRL) >> 3;
      if (ep > 0 && !(offset & 4) && (value & BUF_AVAILABLE) && !owned(offset) && lastSofUs !== null) {
        const c = view.getUint32(EP_CTRL + 8 * (ep - 1), true);
        const sinceSof = nowUs() - lastSofUs;
        if ((c & EP_CTRL_TYPE_MASK) === EP_CTRL_TYPE_BULK && sinceSof > E15_LATE_AFTER_SOF_US && sinceSof < FRAME_US && lateArms.length < 1000) {
          lateArms.push({ timeUs: nowUs(), ep, sinceSofUs: sinceSof });
        }
      }
      shadow.setUint32(offset, value, true);
    } else if (offset >= EP0_BUFFER) {
      for (const at of controlsOf(offset)) {
        if (owned(at) && !abortDone(at)) {
          const ep = (at - BUF_CTRL) >> 3;
          race(at, `store into the data of EP${ep} ${at & 4 ? 'OUT' : 'IN'} at 0x${offset.toString(16)} while the controller ${inFlight.has(at) ? 'is in a transaction with it' : 'owns it (AVAILABLE)'}`);
        }
      }
    }
  };
  // The controller's own writes to a word it latched.
  const controllerWrites = (at, value) => {
    view.setUint32(at, value >>> 0, true);
    shadow.setUint32(at, value >>> 0, true);
  };
  const finish = (at) => {
    inFlight.delete(at);
    if (aborting(at)) ctrl.epAbortDone |= bitOf(at);
  };
  ctrl.onUSBEnabled = null;
  ctrl.onResetReceived = null;
  ctrl.onEndpointWrite = null;
  ctrl.onEndpointRead = null;

  const pullUpListeners = new Set();
  let pullUp = false;
  const write = ctrl.writeUint32.bind(ctrl);
  ctrl.writeUint32 = (offset, value) => {
    if (offset === EP_ABORT) {
      ctrl.epAbort = value >>> 0;
      if (abortWorks) {
        // Done at once for every endpoint no transaction holds.
        for (let bit = 0; bit < 32; bit++) {
          const at = BUF_CTRL + 4 * bit;
          if ((value & (1 << bit)) && !inFlight.has(at)) ctrl.epAbortDone |= 1 << bit;
        }
      }
      return;
    }
    if (offset === EP_ABORT_DONE) {
      ctrl.epAbortDone &= ~ctrl.rawWriteValue;
      return;
    }
    if (offset === SOF_RD) return;
    write(offset, value);
    if (offset === SIE_CTRL) {
      const now = !!(ctrl.sieCtrl & SIE_CTRL_PULLUP_EN) && !ctrl.hostMode;
      if (now !== pullUp) {
        pullUp = now;
        for (const fn of pullUpListeners) fn(now);
      }
    }
  };

  const read = ctrl.readUint32.bind(ctrl);
  ctrl.readUint32 = (offset) => {
    if (offset === SOF_RD && (ctrl.intRaw & INTR_DEV_SOF)) {
      ctrl.intRaw &= ~INTR_DEV_SOF;
      ctrl.checkInterrupts();
    }
    return read(offset);
  };

  const running = () => pullUp && (ctrl.mainCtrl & MAIN_CTRL_CONTROLLER_EN) !== 0;
  const answers = (address) => running() && (ctrl.addrEndp & 0x7f) === address;
  const bufCtrlAt = (ep, out) => BUF_CTRL + 8 * ep + (out ? 4 : 0);
  const enabled = (ep, out) => ep === 0 || (view.getUint32(EP_CTRL + 8 * (ep - 1) + (out ? 4 : 0), true) & EP_CTRL_ENABLE) !== 0;
  const bufferAt = (ep, out) => (ep === 0 ? EP0_BUFFER : view.getUint32(EP_CTRL + 8 * (ep - 1) + (out ? 4 : 0), true) & EP_CTRL_BUFFER_MASK);
  const stalled = (ep, out, word) => (word & BUF_STALL) !== 0 && (ep !== 0 || (ctrl.epStallArm & (out ? 2 : 1)) !== 0);
  const done = (ep, out) => {
    ctrl.buffStatus |= 1 << (2 * ep + (out ? 1 : 0));
    ctrl.buffStatusUpdated();
  };
  const raise = (bits) => {
    ctrl.sieStatus |= bits;
    ctrl.sieStatusUpdated();
  };

  return {
    get pullUp() { return pullUp; },
    get address() { return ctrl.addrEndp & 0x7f; },
    onPullUp(fn) { pullUpListeners.add(fn); return () => pullUpListeners.delete(fn); },
    /** Stores into buffers the controller was using: {timeUs, offset, what}. */
    races,
    /** Bulk IN buffers armed in the last part of a frame (erratum RP2040-E15): {timeUs, ep, sinceSofUs}. */
    lateArms,
    get irqLatencyUs() { return latency.us; },
    set irqLatencyUs(us) { latency.us = us; },

    /** A start-of-frame packet with frame number `frame`. */
    sof(frame) {
      if (!running()) return;
      lastSofUs = nowUs();
      ctrl.sofFrameNumber = frame & 0x7ff;
      ctrl.intRaw |= INTR_DEV_SOF;
      ctrl.checkInterrupts();
    },

    /** The host has held the bus in reset (SE0) for 10 ms or more. */
    busReset() {
      if (running()) raise(SIE_STATUS_BUS_RESET);
    },

    /** A SETUP token with its 8 data bytes; they count once the packet has ended. */
    setup(address, packet) {
      if (!answers(address)) return { status: 'none' };
      return {
        status: 'ack',
        complete: () => {
          dpram.set(packet.subarray(0, 8), 0);
          ctrl.epStallArm &= ~3;
          raise(SIE_STATUS_SETUP_REC);
        },
      };
    },

    /** An IN token for endpoint `ep`. */
    in(address, ep) {
      if (!answers(address) || !enabled(ep, false)) return { status: 'none' };
      const at = bufCtrlAt(ep, false);
      const word = view.getUint32(at, true);
      if (aborting(at) || inFlight.has(at)) return { status: 'nak' };
      if (stalled(ep, false, word)) return { status: 'stall' };
      if ((word & (BUF_AVAILABLE | BUF_FULL)) !== (BUF_AVAILABLE | BUF_FULL)) return { status: 'nak' };
      const start = bufferAt(ep, false);
      const data = dpram.slice(start, start + (word & BUF_LEN));
      inFlight.set(at, word);
      return {
        status: 'ack', data, pid: (word & BUF_DATA1) ? 1 : 0,
        complete: () => {
          controllerWrites(at, word & ~(BUF_AVAILABLE | BUF_FULL));
          finish(at);
          done(ep, false);
        },
      };
    },

    /** An OUT token and its data packet (PID 0 or 1) for endpoint `ep`. */
    out(address, ep, pid, data) {
      if (!answers(address) || !enabled(ep, true)) return { status: 'none' };
      const at = bufCtrlAt(ep, true);
      const word = view.getUint32(at, true);
      if (aborting(at) || inFlight.has(at)) return { status: 'nak' };
      if (stalled(ep, true, word)) return { status: 'stall' };
      if ((word & (BUF_AVAILABLE | BUF_FULL)) !== BUF_AVAILABLE) return { status: 'nak' };
      if (((word & BUF_DATA1) ? 1 : 0) !== pid) {
        raise(SIE_STATUS_DATA_SEQ_ERROR);
        return { status: 'ack', complete: () => {} };
      }
      if (data.length > (word & BUF_LEN)) {
        raise(SIE_STATUS_RX_OVERFLOW);
        return { status: 'none' };
      }
      inFlight.set(at, word);
      return {
        status: 'ack',
        complete: () => {
          dpram.set(data, bufferAt(ep, true));
          controllerWrites(at, ((word & ~(BUF_LEN | BUF_AVAILABLE)) | BUF_FULL | data.length) >>> 0);
          finish(at);
          done(ep, true);
        },
      };
    },
  };
}

// Holds back each rise of the USB interrupt by `us` microseconds (0: none).
function holdBackInterrupt(rp, ctrl, schedule) {
  const USBCTRL_IRQ = 5;
  const latency = { us: 0 };
  let raised = false;
  let pending = null;
  const raise = () => {
    pending = null;
    if (ctrl.intStatus !== 0) { raised = true; rp.setInterrupt(USBCTRL_IRQ, true); }
  };
  ctrl.checkInterrupts = () => {
    const want = ctrl.intStatus !== 0;
    if (want && !raised && pending === null) {
      if (latency.us > 0 && schedule) pending = schedule(latency.us * 1000, raise);
      else raise();
    } else if (!want) {
      if (pending !== null) { pending.cancel(); pending = null; }
      if (raised) { raised = false; rp.setInterrupt(USBCTRL_IRQ, false); }
    }
  };
  return latency;
}
