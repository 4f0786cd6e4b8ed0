// The RP2040's SSI (a DW_apb_ssi in master mode at 0x18000000) in front of
// the QSPI flash, as the RP2040 datasheet describes it. rp2040js's SSI is a
// stub; this one drives a flash model clock by clock, for direct commands
// through DR0 and for the XIP cache's line fills, so what the core reads is
// what the programmed set-up would really bring over the wire.
//
// Registers: CTRLR0 (SCPH/SCPOL, TMOD, DFS_32, SPI_FRF), CTRLR1 (NDF), SSIENR,
// SER, BAUDR (SCKDV, even, 0 stops SCK), TXFTLR/RXFTLR (stored), TXFLR,
// RXFLR, SR, DR0, RX_SAMPLE_DLY, SPI_CTRLR0 (TRANS_TYPE, ADDR_L, INST_L,
// WAIT_CYCLES, XIP_CMD), IDR, SSI_VERSION_ID. CTRLR0, CTRLR1, BAUDR,
// SPI_CTRLR0 and RX_SAMPLE_DLY take writes only while SSIENR is 0; other
// writes are recorded in `faults` and lost, as on the chip.
//
// Direct commands: a frame written to DR0 opens a transaction (/CS falls if
// SER selects the flash) and shifts out at SCK = clk_sys / SCKDV. /CS rises
// when the transmit FIFO has run empty and the last frame is out, so a
// command's frames must follow each other while the previous one is still
// shifting. Standard SPI: TMOD 0 receives a frame for every frame sent,
// TMOD 1 sends only, TMOD 3 (EEPROM read) receives NDF + 1 frames once the
// transmit FIFO is empty. Dual/quad (SPI_FRF 1/2): the first frame is the
// instruction (INST_L bits; in standard SPI unless TRANS_TYPE is 2), the
// next the address (ADDR_L x 4 bits; standard SPI only with TRANS_TYPE 0);
// then TMOD 2/3 waits WAIT_CYCLES and receives NDF + 1 frames in the wide
// format, TMOD 1 sends further frames as data.
//
// XIP: a line fill of `words` 32-bit words is one transaction. The word the
// XIP logic pushes is {XIP_CMD, ADDR[23:0]} when INST_L is not 0 (XIP_CMD is
// the command), and {ADDR[23:0], XIP_CMD} when INST_L is 0 (XIP_CMD then
// carries the mode bits). Standard SPI needs TMOD 3 and sends that word as
// one 32-bit frame; dual/quad send INST_L bits of XIP_CMD as the
// instruction, then ADDR_L x 4 bits of the word (its low bits), WAIT_CYCLES,
// then the data. DFS_32 must be 31.
//
// Sampling: the flash launches a bit on SCK's falling edge, valid tCLQV later
// (plus the board's round trip), held tCLQX after the next falling edge; the
// SSI samples SCKDV / 2 + RX_SAMPLE_DLY clk_sys cycles after the falling
// edge. Sampled outside that window it reads the neighbouring bit.
const SSI_CTRLR0 = 0x00, SSI_CTRLR1 = 0x04, SSI_SSIENR = 0x08, SSI_MWCR = 0x0c, SSI_SER = 0x10,
  SSI_BAUDR = 0x14, SSI_TXFTLR = 0x18, SSI_RXFTLR = 0x1c, SSI_TXFLR = 0x20, SSI_RXFLR = 0x24,
  SSI_SR = 0x28, SSI_IMR = 0x2c, SSI_ISR = 0x30, SSI_RISR = 0x34, SSI_DMACR = 0x4c,
  SSI_IDR = 0x58, SSI_VERSION_ID = 0x5c, SSI_DR0 = 0x60, SSI_RX_SAMPLE_DLY = 0xf0,
  SSI_SPI_CTRLR0 = 0xf4, SSI_TXD_DRIVE_EDGE = 0xf8;

const SR_BUSY = 1 << 0, SR_TFNF = 1 << 1, SR_TFE = 1 << 2, SR_RFNE = 1 << 3, SR_RFF = 1 << 4;
const FIFO_DEPTH = 16;
const TMOD_TXRX = 0, TMOD_TX = 1, TMOD_RX = 2, TMOD_EEPROM = 3;
const FRF_NAMES = ['standard', 'dual', 'quad', 'reserved'];
const FRF_WIDTH = [1, 2, 4, 1]; // data lines per SPI_FRF
const INST_BITS = [0, 4, 8, 16]; // per INST_L
const LOG = 256; // clock log for late / early sampling

// Fixed clk_sys cycles around a line fill (cache to SSI and back, /CS set-up).
export const XIP_OVERHEAD_CYCLES = 4;

/**
 * The SSI as the boot ROM leaves it when it enters the second-stage boot:
 * plain standard-SPI 8-bit transmit/receive frames at SCKDV 6 (the ROM's
 * own reads of the block went through DR0), XIP not set up. An XIP read
 * before the block configures the SSI is refused (8-bit frames, TMOD 0).
 */
export const ROM_SSI_STATE = Object.freeze({
  ctrlr0: (7 << 16) | (TMOD_TXRX << 8), // standard SPI, 8-bit frames, transmit and receive
  ctrlr1: 0,
  baudr: 6,
  spiCtrlr0: 0x03000000, // the reset value: XIP_CMD 03h, no instruction or address set
  ser: 1,
  ssienr: 1,
  rxSampleDly: 0,
});

/** The set-up of the serial boot block (boot2_w25q080_serial.S): 03h reads at clk_sys / 4. */
export const SERIAL_03H_STATE = Object.freeze({
  ctrlr0: (31 << 16) | (TMOD_EEPROM << 8), // standard SPI, 32-bit frames, EEPROM read
  ctrlr1: 0,
  baudr: 4,
  spiCtrlr0: (0x03 << 24) | (2 << 8) | (6 << 2), // XIP_CMD 03h, INST_L 8 bits, ADDR_L 24 bits
  ser: 1,
  ssienr: 1,
  rxSampleDly: 1,
});

export class Ssi {
  /**
   * @param {object} o
   * @param {import('../devices/qspi-flash.mjs').QspiFlash} o.flash
   * @param {() => number} o.nowNanos
   * @param {() => number} o.clkSys  clk_sys in Hz
   * @param {object} [o.timing] {tclqv, tclqx, board} in ns
   */
  constructor({ flash, nowNanos, clkSys, timing = {}, state = ROM_SSI_STATE }) {
    this.flash = flash;
    this.nowNanos = nowNanos;
    this.clkSys = clkSys;
    this.timing = { tclqv: 7, tclqx: 1.5, board: 2, ...timing };
    this.ctrlr0 = state.ctrlr0;
    this.ctrlr1 = state.ctrlr1;
    this.baudr = state.baudr;
    this.spiCtrlr0 = state.spiCtrlr0;
    this.ser = state.ser;
    this.ssienr = state.ssienr;
    this.rxSampleDly = state.rxSampleDly;
    this.txftlr = 0; this.rxftlr = 0; this.imr = 0; this.dmacr = 0; this.mwcr = 0; this.txdDriveEdge = 0;
    this.faults = [];
    this.rx = []; // {value, readyNs}
    this.txEnds = []; // end times of frames still shifting
    this.txn = null;
    this.log = new Uint8Array(LOG);
    this.clockIndex = 0;
    this.lastXipNote = '';
    this.xipTransfers = 0;
    this.directFrames = 0;
  }

  fault(text) {
    if (this.faults.length < 100) this.faults.push({ timeUs: this.nowNanos() / 1000, text });
  }

  // ------------------------------------------------------------ fields
  get tmod() { return (this.ctrlr0 >> 8) & 3; }
  get frameBits() { return ((this.ctrlr0 >> 16) & 0x1f) + 1; }
  get spiFrf() { return (this.ctrlr0 >> 21) & 3; }
  get sckdv() { return this.baudr & 0xfffe; }
  get instBits() { return INST_BITS[(this.spiCtrlr0 >> 8) & 3]; }
  get addrBits() { return ((this.spiCtrlr0 >> 2) & 0xf) * 4; }
  get waitCycles() { return (this.spiCtrlr0 >> 11) & 0x1f; }
  get transType() { return this.spiCtrlr0 & 3; }
  get xipCmd() { return this.spiCtrlr0 >>> 24; }
  get width() { return FRF_WIDTH[this.spiFrf]; }

  /** SCK period in ns, or 0 when SCK is stopped. */
  sckNs() { return this.sckdv ? (this.sckdv * 1e9) / this.clkSys() : 0; }

  /** Where the SSI samples relative to the flash's valid window: {shift, unstable, delayNs, validNs}. */
  sampling() {
    const T = 1e9 / this.clkSys();
    const P = this.sckdv * T;
    const { tclqv, tclqx, board } = this.timing;
    const d = (this.sckdv / 2 + this.rxSampleDly) * T;
    const from = tclqv + board;
    const shift = Math.floor((d - from) / P);
    const r = d - shift * P;
    return { shift, unstable: r > P + tclqx + board, delayNs: d, validNs: from };
  }

  describe() {
    return `SPI_FRF ${FRF_NAMES[this.spiFrf]}, TMOD ${this.tmod}, DFS_32 ${this.frameBits - 1}, SCKDV ${this.sckdv}, ` +
      `XIP_CMD 0x${this.xipCmd.toString(16).padStart(2, '0')}, INST_L ${this.instBits}, ADDR_L ${this.addrBits}, ` +
      `WAIT_CYCLES ${this.waitCycles}, TRANS_TYPE ${this.transType}, RX_SAMPLE_DLY ${this.rxSampleDly}`;
  }

  // ------------------------------------------------------------ the wire
  /** One SCK cycle: the host drives `out` on the lines in `oe`; logs the levels the host could sample. */
  tick(out, oe) {
    const f = this.selected ? this.flash.clock(out, oe) : 0;
    const foe = f >> 4;
    if (foe & oe) this.contention = true;
    if (foe && this.firstDrive < 0) this.firstDrive = this.clockIndex;
    const levels = (f & foe) | (out & oe & ~foe) | (~(foe | oe) & 0xf);
    this.log[this.clockIndex++ & (LOG - 1)] = levels;
    return levels;
  }

  /** Shifts `bits` of `value` out MSB first, `width` bits a clock. */
  send(value, bits, width) {
    const oe = width === 1 ? 1 : width === 2 ? 3 : 15;
    // Enough room for 32 bits in a double without sign trouble.
    for (let left = bits; left > 0; left -= width) {
      const v = Math.floor(value / 2 ** (left - width)) & oe;
      this.tick(v, oe);
    }
  }

  /** Clocks `bits` in on IO1 (standard) or IO0-3 (wide), sampled as the timing allows. */
  receive(bits, width, shift) {
    const clocks = Math.ceil(bits / width);
    const start = this.clockIndex;
    for (let i = 0; i < clocks; i++) this.tick(0, 0);
    let v = 0;
    for (let i = 0; i < clocks; i++) v = v * 2 ** width + this.sampled(start + i + shift, width);
    return v;
  }

  /** What the host samples from the levels logged at clock `at` (later than the last clock: floating). */
  sampled(at, width) {
    const levels = at < this.clockIndex ? this.log[at & (LOG - 1)] : 0xf;
    return width === 1 ? (levels >> 1) & 1 : width === 2 ? levels & 3 : levels;
  }

  select() {
    this.selected = (this.ser & 1) !== 0;
    this.contention = false;
    this.firstDrive = -1;
    if (this.selected) this.flash.select();
  }

  deselect(atNs) {
    if (this.selected) this.flash.deselect(atNs);
    this.selected = false;
  }

  // ------------------------------------------------------------ direct commands
  /** Brings the direct transaction up to time `now`: receives due, /CS rises when done. */
  catchUp(now) {
    const t = this.txn;
    if (!t) return;
    while (this.txEnds.length && this.txEnds[0] <= now) this.txEnds.shift();
    if (t.eepromFrames && now >= t.end) {
      const P = this.sckNs();
      const { shift } = this.sampling();
      for (let i = 0; i < t.eepromFrames; i++) {
        t.end += this.frameBits * P;
        this.pushRx(this.receive(this.frameBits, 1, shift), t.end);
      }
      t.eepromFrames = 0;
    }
    if (!t.eepromFrames && now >= t.end) {
      this.deselect(t.end);
      this.txn = null;
    }
  }

  pushRx(value, readyNs) {
    if (this.rx.length < FIFO_DEPTH) this.rx.push({ value, readyNs });
    else this.fault('receive FIFO overflow');
  }

  writeFrame(value) {
    const now = this.nowNanos();
    this.catchUp(now);
    if (!this.ssienr) { this.fault('DR0 written with SSIENR 0'); return; }
    const P = this.sckNs();
    if (!P) { this.fault('DR0 written with BAUDR 0 (SCK stopped)'); return; }
    if (this.txEnds.length >= FIFO_DEPTH) { this.fault('transmit FIFO overflow'); return; }
    this.directFrames++;
    let t = this.txn;
    if (!t) {
      t = this.txn = { end: now, frames: 0, eepromFrames: 0, done: false };
      this.select();
    }
    const bits = this.frameBits;
    const { shift } = this.sampling();
    const tmod = this.tmod;
    const clocksBefore = this.clockIndex;
    if (t.done) {
      // A wide read has had its data: further frames are not part of it.
      this.fault('DR0 written during a dual/quad read');
      return;
    }
    if (this.spiFrf === 0) {
      if (tmod === TMOD_TXRX) {
        const v = this.sendReceive(value, bits, shift);
        t.end += bits * P;
        this.pushRx(v, t.end);
      } else if (tmod === TMOD_RX) {
        for (let i = 0; i <= (this.ctrlr1 & 0xffff); i++) {
          t.end += bits * P;
          this.pushRx(this.receive(bits, 1, shift), t.end);
        }
      } else {
        this.send(value, bits, 1);
        t.end += bits * P;
        if (tmod === TMOD_EEPROM) t.eepromFrames = (this.ctrlr1 & 0xffff) + 1;
      }
    } else {
      const w = this.width, inst = this.instBits, ab = this.addrBits;
      const base = t.end;
      const phase = t.frames;
      const addrPhase = inst ? 1 : 0;
      if (phase === 0 && inst) this.send(value & (2 ** inst - 1), inst, this.transType === 2 ? w : 1);
      else if (phase === addrPhase && ab) this.send(value % 2 ** Math.min(32, ab), ab, this.transType === 0 ? 1 : w);
      else if (tmod === TMOD_TX) this.send(value, bits, w);
      else this.fault('DR0 frame beyond instruction and address in a dual/quad read');
      const lastHeader = ab ? addrPhase : 0;
      if ((tmod === TMOD_RX || tmod === TMOD_EEPROM) && phase === lastHeader) {
        for (let i = 0; i < this.waitCycles; i++) this.tick(0, 0);
        for (let i = 0; i <= (this.ctrlr1 & 0xffff); i++) {
          const v = this.receive(bits, w, shift);
          this.pushRx(v, base + (this.clockIndex - clocksBefore) * P);
        }
        t.done = true;
      }
      t.end = base + (this.clockIndex - clocksBefore) * P;
    }
    t.frames++;
    this.txEnds.push(t.end);
  }

  /** Standard SPI full duplex: out on IO0, in on IO1 in the same clocks. */
  sendReceive(value, bits, shift) {
    const start = this.clockIndex;
    this.send(value, bits, 1);
    let v = 0;
    for (let i = 0; i < bits; i++) v = v * 2 + this.sampled(start + i + shift, 1);
    return v;
  }

  readFrame() {
    const now = this.nowNanos();
    this.catchUp(now);
    if (!this.rx.length || this.rx[0].readyNs > now) { this.fault('DR0 read with the receive FIFO empty'); return 0; }
    return this.rx.shift().value >>> 0;
  }

  rxReady(now) {
    let n = 0;
    while (n < this.rx.length && this.rx[n].readyNs <= now) n++;
    return n;
  }

  // ------------------------------------------------------------ XIP
  /**
   * A line fill from flash offset `offset`: `words` 32-bit words into `out`
   * (little-endian, as the bus sees them). Returns the clk_sys cycles the
   * transfer takes; `lastXipNote` says what went wrong when the set-up
   * cannot read.
   */
  xipRead(offset, words, out) {
    const now = this.nowNanos();
    this.catchUp(now);
    this.xipTransfers++;
    let note = '';
    if (this.txn) {
      note = 'XIP access while a direct command is in progress';
      this.deselect(now);
      this.txn = null;
    }
    const sckdv = this.sckdv;
    const frf = this.spiFrf;
    const tmod = this.tmod;
    if (!this.ssienr) return this.xipFail(out, words, 'the SSI is disabled (SSIENR 0)');
    if (!sckdv) return this.xipFail(out, words, 'BAUDR is 0: SCK stopped');
    if (((this.ctrlr0 >> 4) & 3) !== 0) return this.xipFail(out, words, 'CTRLR0.FRF is not Motorola SPI');
    if (((this.ctrlr0 >> 6) & 1) !== ((this.ctrlr0 >> 7) & 1)) {
      return this.xipFail(out, words, 'SCPH differs from SCPOL: SPI mode 1 or 2, the flash needs mode 0 or 3');
    }
    if (this.frameBits === 8 && tmod === TMOD_TXRX && frf === 0) {
      return this.xipFail(out, words, 'XIP is not set up: the SSI is in 8-bit transmit/receive, as the boot ROM leaves it');
    }
    if (this.frameBits !== 32) return this.xipFail(out, words, `DFS_32 is ${this.frameBits - 1}, XIP needs 31 (32-bit frames)`);
    if (frf === 3) return this.xipFail(out, words, 'SPI_FRF 3 is reserved');
    if (frf === 0 && tmod !== TMOD_EEPROM) return this.xipFail(out, words, `TMOD ${tmod}: standard-SPI XIP needs 3 (EEPROM read)`);
    if (frf !== 0 && tmod !== TMOD_RX && tmod !== TMOD_EEPROM) return this.xipFail(out, words, `TMOD ${tmod}: a dual/quad read needs 2 or 3`);

    const cmd = this.xipCmd;
    const inst = this.instBits;
    const pushed = inst ? cmd * 0x1000000 + (offset & 0xffffff) : (offset & 0xffffff) * 256 + cmd;
    const { shift, unstable, delayNs, validNs } = this.sampling();
    const start = this.clockIndex;
    this.select();
    this.flash.lastNote = '';
    const w = this.width;
    if (frf === 0) {
      this.send(pushed, 32, 1);
    } else {
      if (inst) this.send(cmd & (2 ** inst - 1), inst, this.transType === 2 ? w : 1);
      const ab = this.addrBits;
      if (ab) this.send(pushed % 2 ** Math.min(32, ab), ab, this.transType === 0 ? 1 : w);
      for (let i = 0; i < this.waitCycles; i++) this.tick(0, 0);
    }
    const dataStart = this.clockIndex;
    this.receiveWords(w, shift, words, out);
    const clocks = this.clockIndex - start;
    if (this.firstDrive >= 0 && this.firstDrive !== dataStart) {
      const d = this.firstDrive - dataStart;
      note = `the flash's data began ${Math.abs(d)} SCK ${d > 0 ? 'after' : 'before'} the SSI's data phase ` +
        `(${this.waitCycles} wait cycles after ${this.addrBits} address bits)`;
    }
    this.deselect(now + clocks * this.sckNs());
    if (!(this.ser & 1)) note = note || 'SER selects no flash: /CS never falls';
    if (this.contention) note = note || 'the SSI and the flash drove the same line';
    if (unstable || shift) {
      note = note || `data sampled ${delayNs.toFixed(1)} ns after SCK falls; the flash's output is valid ` +
        `${validNs.toFixed(1)} ns after (RX_SAMPLE_DLY ${this.rxSampleDly} at SCK ${(this.clkSys() / sckdv / 1e6).toFixed(1)} MHz)`;
    }
    this.lastXipNote = note || this.flash.lastNote;
    return clocks * sckdv + XIP_OVERHEAD_CYCLES;
  }

  /** Receives `words` 32-bit words: bytes in address order, each most significant bit first. */
  receiveWords(width, shift, words, out) {
    const per = 8 / width;
    const start = this.clockIndex;
    const clocks = words * 4 * per;
    for (let i = 0; i < clocks; i++) this.tick(0, 0);
    let at = start + shift;
    for (let wI = 0; wI < words; wI++) {
      let word = 0;
      for (let b = 0; b < 4; b++) {
        let byte = 0;
        for (let c = 0; c < per; c++) byte = (byte << width) | this.sampled(at++, width);
        word |= byte << (8 * b);
      }
      out[wI] = word >>> 0;
    }
  }

  xipFail(out, words, note) {
    this.lastXipNote = note;
    for (let i = 0; i < words; i++) out[i] = 0xffffffff;
    // Nothing sensible on the wire; charge a serial command's worth of time.
    return (32 + 32 * words) * (this.sckdv || 2) + XIP_OVERHEAD_CYCLES;
  }

  // ------------------------------------------------------------ registers
  readUint32(offset) {
    const now = this.nowNanos();
    switch (offset) {
      case SSI_CTRLR0: return this.ctrlr0;
      case SSI_CTRLR1: return this.ctrlr1;
      case SSI_SSIENR: return this.ssienr;
      case SSI_MWCR: return this.mwcr;
      case SSI_SER: return this.ser;
      case SSI_BAUDR: return this.baudr;
      case SSI_TXFTLR: return this.txftlr;
      case SSI_RXFTLR: return this.rxftlr;
      case SSI_TXFLR: this.catchUp(now); return this.txEnds.length;
      case SSI_RXFLR: this.catchUp(now); return this.rxReady(now);
      case SSI_SR: {
        this.catchUp(now);
        const rxn = this.rxReady(now);
        let sr = 0;
        if (this.txn) sr |= SR_BUSY;
        if (this.txEnds.length < FIFO_DEPTH) sr |= SR_TFNF;
        if (!this.txEnds.length && !(this.txn && this.txn.eepromFrames)) sr |= SR_TFE;
        if (rxn) sr |= SR_RFNE;
        if (rxn >= FIFO_DEPTH) sr |= SR_RFF;
        return sr;
      }
      case SSI_IMR: return this.imr;
      case SSI_ISR: case SSI_RISR: return 0;
      case SSI_DMACR: return this.dmacr;
      case SSI_IDR: return 0x51535049;
      case SSI_VERSION_ID: return 0x3430312a;
      case SSI_DR0: return this.readFrame();
      case SSI_RX_SAMPLE_DLY: return this.rxSampleDly;
      case SSI_SPI_CTRLR0: return this.spiCtrlr0;
      case SSI_TXD_DRIVE_EDGE: return this.txdDriveEdge;
      default:
        if (offset >= SSI_DR0 && offset < SSI_DR0 + 36 * 4) return this.readFrame();
        return 0;
    }
  }

  /** Only while SSIENR is 0. */
  configure(name, apply) {
    if (this.ssienr) { this.fault(`${name} written while SSIENR is 1: ignored`); return; }
    apply();
  }

  writeUint32(offset, value) {
    value >>>= 0;
    switch (offset) {
      case SSI_CTRLR0: this.configure('CTRLR0', () => { this.ctrlr0 = value & 0x017fffff; }); return;
      case SSI_CTRLR1: this.configure('CTRLR1', () => { this.ctrlr1 = value & 0xffff; }); return;
      case SSI_BAUDR: this.configure('BAUDR', () => { this.baudr = value & 0xffff; }); return;
      case SSI_SPI_CTRLR0: this.configure('SPI_CTRLR0', () => { this.spiCtrlr0 = value & 0xff07fb3f; }); return;
      case SSI_RX_SAMPLE_DLY: this.configure('RX_SAMPLE_DLY', () => { this.rxSampleDly = value & 0xff; }); return;
      case SSI_SSIENR: {
        const on = value & 1;
        if (!on && this.ssienr) {
          // Disabling ends any transfer and empties both FIFOs.
          this.deselect(this.nowNanos());
          this.txn = null;
          this.rx.length = 0;
          this.txEnds.length = 0;
        }
        this.ssienr = on;
        return;
      }
      case SSI_SER: this.ser = value & 1; return;
      case SSI_MWCR: this.mwcr = value & 7; return;
      case SSI_TXFTLR: this.txftlr = value & 0xff; return;
      case SSI_RXFTLR: this.rxftlr = value & 0xff; return;
      case SSI_IMR: this.imr = value & 0x3f; return;
      case SSI_DMACR: this.dmacr = value & 3; return;
      case SSI_TXD_DRIVE_EDGE: this.txdDriveEdge = value & 0xff; return;
      case SSI_DR0: this.writeFrame(value); return;
      default:
        if (offset >= SSI_DR0 && offset < SSI_DR0 + 36 * 4) this.writeFrame(value);
    }
  }

  writeUint32Atomic(offset, value, atomicType) {
    if (atomicType === 0) { this.writeUint32(offset, value); return; }
    const cur = this.readUint32(offset);
    const v = atomicType === 1 ? cur ^ value : atomicType === 2 ? cur | value : cur & ~value;
    this.writeUint32(offset, v);
  }
}
