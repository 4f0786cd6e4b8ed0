// The RP2040's XIP cache between the bus and the SSI, as the datasheet
// describes it: 16 KB, two-way set-associative, 8-byte lines (1024 sets),
// least-recently-used replacement. rp2040js serves the flash window straight
// from the image; here every read of 0x10000000-0x13ffffff goes through the
// cache, and a miss fetches the line through the SSI from the flash model, so
// the bytes are what the programmed set-up brings over the wire and the core
// stalls for as long as that transfer takes.
//
// Windows (address bits 25:24): 0x10 cached, 0x11 no allocate (hits are
// served, misses do not fill), 0x12 no cache lookup (misses always; the line
// is still filled), 0x13 neither. An access that does not fill fetches one
// 32-bit word. With CTRL.EN clear every access is uncached.
// Control registers at 0x14000000: CTRL (EN, ERR_BADWRITE, POWER_DOWN),
// FLUSH (a write invalidates every line), STAT (FLUSH_READY, FIFO_EMPTY),
// CTR_HIT, CTR_ACC (counters of cacheable accesses; a write clears them).
// The streaming FIFO (STREAM_*) is not modelled.
//
// `onStall(cycles)` receives the clk_sys cycles a miss holds the core;
// `onMismatch({address, got, expected, note})` is called for the first line
// the wire delivers differently from the flash's contents.
const SETS = 1024;
const WAYS = 2;
const CTRL_EN = 1 << 0, CTRL_ERR_BADWRITE = 1 << 1, CTRL_POWER_DOWN = 1 << 3;

export const XIP_BASE = 0x10000000;
export const XIP_END = 0x14000000;
export const XIP_CTRL_BASE = 0x14000000;

export class XipCache {
  /**
   * @param {object} o
   * @param {import('./ssi.mjs').Ssi} o.ssi
   * @param {Uint8Array} o.contents  what the flash holds (for the read-back check)
   * @param {number} o.flashMask     flash size - 1
   */
  constructor({ ssi, contents, flashMask, onStall = () => {}, onMismatch = () => {} }) {
    this.ssi = ssi;
    this.contents = contents;
    this.flashMask = flashMask;
    this.onStall = onStall;
    this.onMismatch = onMismatch;
    this.tags = new Int32Array(SETS * WAYS).fill(-1);
    this.data = new Uint32Array(SETS * WAYS * 2);
    this.lru = new Uint8Array(SETS); // the way to replace next
    this.ctrl = CTRL_EN | CTRL_ERR_BADWRITE;
    this.fast = true; // cached window with the cache on and powered: hits can be served inline
    this.counts = new Float64Array(2); // CTR_ACC, CTR_HIT
    this.misses = 0;
    this.uncached = 0;
    this.stallCycles = 0;
    this.dmaStallCycles = 0;
    this.dmaReading = false; // set while a DMA channel makes its transfer
    this.line = new Uint32Array(2);
    this.mismatch = null;
    // installXip's fetch shortcut: the line (address >>> 3, -1 for none) of
    // the last hit in the 0x10 window and its slot in `data`. Kept here so
    // that the block translator accounts its fetches the same way.
    this.last = new Int32Array([-1, 0]);
    this.forgetLast = () => { this.last[0] = -1; };
    this.onWindowWrite = () => {}; // installXip: a store into the XIP window
  }

  get enabled() { return (this.ctrl & CTRL_EN) !== 0; }
  get accesses() { return this.counts[0]; }
  set accesses(v) { this.counts[0] = v; }
  get hits() { return this.counts[1]; }
  set hits(v) { this.counts[1] = v; }

  flush() { this.tags.fill(-1); this.forgetLast(); }

  /** Drops the line holding `address`, if cached. */
  invalidate(address) {
    const line = (address & 0xffffff) >>> 3;
    const i = (line & (SETS - 1)) << 1;
    const tag = line >>> 10;
    if (this.tags[i] === tag) this.tags[i] = -1;
    if (this.tags[i + 1] === tag) this.tags[i + 1] = -1;
    this.forgetLast();
  }

  /** The 32-bit word at `address` (word-aligned) of the XIP window. */
  readWord(address) {
    const offset = address & 0xffffff;
    const win = (address >>> 24) & 3;
    if (win === 0 && this.fast) {
      // The common case, kept short: cached window, cache on.
      const line = offset >>> 3;
      const set = line & (SETS - 1);
      const tag = line >>> 10;
      const i = set << 1;
      this.accesses++;
      if (this.tags[i] === tag) { this.hits++; this.lru[set] = 1; return this.data[(i << 1) | ((offset >>> 2) & 1)]; }
      if (this.tags[i + 1] === tag) { this.hits++; this.lru[set] = 0; return this.data[((i + 1) << 1) | ((offset >>> 2) & 1)]; }
      return this.fill(offset, set, tag);
    }
    return this.slowRead(offset, win);
  }

  slowRead(offset, win) {
    const enabled = this.enabled && !(this.ctrl & CTRL_POWER_DOWN);
    const lookup = enabled && !(win & 2);
    const allocate = enabled && !(win & 1);
    const line = offset >>> 3;
    const set = line & (SETS - 1);
    const tag = line >>> 10;
    const i = set << 1;
    if (enabled) this.accesses++;
    if (lookup) {
      for (let way = 0; way < WAYS; way++) {
        if (this.tags[i + way] === tag) {
          this.hits++;
          this.lru[set] = way ^ 1;
          return this.data[((i + way) << 1) | ((offset >>> 2) & 1)];
        }
      }
    }
    if (allocate) {
      // A no-lookup access that fills must not leave a second copy of the line.
      for (let way = 0; way < WAYS; way++) if (this.tags[i + way] === tag) this.tags[i + way] = -1;
      return this.fill(offset, set, tag);
    }
    this.uncached++;
    const word = offset & ~3;
    this.transfer(word, 1);
    return this.line[0];
  }

  fill(offset, set, tag) {
    this.misses++;
    const base = offset & ~7;
    this.transfer(base, 2);
    let way = this.lru[set];
    if (this.tags[(set << 1)] === -1) way = 0;
    else if (this.tags[(set << 1) + 1] === -1) way = 1;
    const slot = (set << 1) + way;
    this.tags[slot] = tag;
    this.data[slot << 1] = this.line[0];
    this.data[(slot << 1) | 1] = this.line[1];
    this.lru[set] = way ^ 1;
    return this.line[(offset >>> 2) & 1];
  }

  transfer(offset, words) {
    const cycles = this.ssi.xipRead(offset, words, this.line);
    this.stallCycles += cycles;
    // A DMA channel reading flash waits itself; the core runs on.
    if (this.dmaReading) this.dmaStallCycles += cycles;
    else this.onStall(cycles);
    if (this.mismatch) return;
    for (let k = 0; k < words; k++) {
      const o = (offset + 4 * k) & this.flashMask;
      const c = this.contents;
      const expected = (c[o] | (c[o + 1] << 8) | (c[o + 2] << 16) | (c[o + 3] << 24)) >>> 0;
      if (this.line[k] !== expected) {
        this.mismatch = {
          address: XIP_BASE + offset + 4 * k, got: this.line[k], expected,
          note: this.ssi.lastXipNote || 'the wire carried other bits than the flash holds',
          setup: this.ssi.describe(),
        };
        this.onMismatch(this.mismatch);
        return;
      }
    }
  }

  readHalf(address) {
    const w = this.readWord(address & ~3);
    return address & 2 ? w >>> 16 : w & 0xffff;
  }

  readByte(address) {
    return (this.readWord(address & ~3) >>> ((address & 3) * 8)) & 0xff;
  }

  // ------------------------------------------------------------ XIP_CTRL registers
  readUint32(offset) {
    switch (offset & 0xfff) {
      case 0x00: return this.ctrl;
      case 0x04: return 0; // FLUSH: a read returns once the flush is done
      case 0x08: return 0x3; // STAT: FLUSH_READY, FIFO_EMPTY
      case 0x0c: return this.hits >>> 0;
      case 0x10: return this.accesses >>> 0;
      default: return 0;
    }
  }

  writeUint32(offset, value) {
    switch (offset & 0xfff) {
      case 0x00:
        this.ctrl = value & (CTRL_EN | CTRL_ERR_BADWRITE | CTRL_POWER_DOWN);
        this.fast = (this.ctrl & (CTRL_EN | CTRL_POWER_DOWN)) === CTRL_EN;
        this.forgetLast();
        return;
      case 0x04: if (value & 1) this.flush(); return;
      case 0x0c: this.hits = 0; return;
      case 0x10: this.accesses = 0; return;
      default:
    }
  }

  writeUint32Atomic(offset, value, atomicType) {
    if (atomicType === 0) { this.writeUint32(offset, value); return; }
    const cur = this.readUint32(offset);
    const v = atomicType === 1 ? cur ^ value : atomicType === 2 ? cur | value : cur & ~value;
    this.writeUint32(offset, v);
  }

  /** Hit rate since the counters were last cleared. */
  get hitRate() { return this.accesses ? this.hits / this.accesses : 1; }
}

/**
 * Routes rp2040js's reads of the XIP window through `cache`, puts the SSI
 * model at 0x18000000 and the cache's registers at 0x14000000.
 */
export function installXip(rp2040, { ssi, cache }) {
  rp2040.peripherals[0x18000] = ssi;
  rp2040.peripherals[0x14000] = cache;
  // Do the accesses passed on (all but SRAM and the XIP window) reach rp2040js's own methods?
  const chip = Object.getPrototypeOf(rp2040);
  const passOnToChip = rp2040.readUint32 === chip.readUint32 && rp2040.writeUint32 === chip.writeUint32;
  const read32 = rp2040.readUint32.bind(rp2040);
  const read16 = rp2040.readUint16.bind(rp2040);
  const read8 = rp2040.readUint8.bind(rp2040);
  const { sramView } = rp2040;
  const SRAM = 0x20000000, SRAM_END = SRAM + rp2040.sram.length;
  // Every instruction fetch comes through here: a hit in the cached window
  // is served inline from the cache's typed arrays, and a fetch from the
  // line of the previous one (the common case) skips even the tag compare.
  const { tags, data, lru, counts, last } = cache;
  const word = (address) => {
    if ((address >>> 3) === last[0]) {
      counts[0]++;
      counts[1]++;
      return data[last[1] | ((address >>> 2) & 1)];
    }
    if (cache.fast && address < 0x11000000) {
      const line = (address & 0xffffff) >>> 3;
      const set = line & (SETS - 1);
      const tag = line >>> 10;
      const i = set << 1;
      let way = -1;
      if (tags[i] === tag) way = 0;
      else if (tags[i + 1] === tag) way = 1;
      if (way >= 0) {
        counts[0]++;
        counts[1]++;
        lru[set] = way ^ 1;
        last[0] = address >>> 3;
        last[1] = (i + way) << 1;
        return data[last[1] | ((address >>> 2) & 1)];
      }
    }
    last[0] = -1;
    return cache.readWord(address & ~3);
  };
  rp2040.readUint32 = (address) => {
    address >>>= 0;
    if (address & 3) return read32(address); // rp2040js reports the unaligned access
    if (address >= SRAM && address < SRAM_END - 3) return sramView.getUint32(address - SRAM, true);
    return address >= XIP_BASE && address < XIP_END ? word(address) : read32(address);
  };
  rp2040.readUint16 = (address) => {
    if (address >= XIP_BASE && address < XIP_END) {
      const w = word(address);
      return address & 2 ? w >>> 16 : w & 0xffff;
    }
    if (address >= SRAM && address < SRAM_END - 1) return sramView.getUint16(address - SRAM, true);
    return read16(address);
  };
  rp2040.readUint8 = (address) => (address >= XIP_BASE && address < XIP_END
    ? (word(address) >>> ((address & 3) * 8)) & 0xff : read8(address));
  // DMA reads come through the same hooks: mark them, so that their misses
  // do not stall the core.
  for (const ch of rp2040.dma?.channels ?? []) {
    for (const name of ['transfer8', 'transfer16', 'transferSwap16', 'transfer32', 'transferSwap32']) {
      const fn = ch[name];
      if (typeof fn !== 'function') continue;
      ch[name] = () => {
        cache.dmaReading = true;
        try { fn.call(ch); } finally { cache.dmaReading = false; }
      };
    }
  }
  // rp2040js lets a debugger write into flash byte by byte (its software
  // breakpoints): the cached copy of that line must not hide the new bytes.
  // (Word stores, the core's common case, are left alone: nothing but a
  // debugger writes the flash window.)
  // Every write into the window is reported to `cache.onWindowWrite(address)`
  // (rp2040js stores it into the image): code translated from the image is
  // stale from then on.
  const write8 = rp2040.writeUint8.bind(rp2040);
  const write16 = rp2040.writeUint16.bind(rp2040);
  const write32 = rp2040.writeUint32.bind(rp2040);
  const { sram } = rp2040;
  rp2040.writeUint8 = (address, value) => {
    if (address >= SRAM && address < SRAM_END) { sram[address - SRAM] = value; return; }
    write8(address, value);
    if (address >= XIP_BASE && address < XIP_END) cache.invalidate(address);
  };
  rp2040.writeUint16 = (address, value) => {
    if (address >= SRAM && address < SRAM_END - 1) { sramView.setUint16(address - SRAM, value, true); return; }
    write16(address, value);
    if (address >= XIP_BASE && address < XIP_END) { cache.invalidate(address); cache.invalidate(address + 1); }
  };
  // rp2040js looks for a peripheral before it looks at SRAM; none sits in
  // SRAM's address range, so a store there can go straight to the array.
  let sramClaimed = false;
  for (let a = SRAM; a < SRAM_END; a += 0x4000) if (rp2040.findPeripheral(a)) sramClaimed = true;
  rp2040.writeUint32 = (address, value) => {
    const a = address >>> 0;
    if (!sramClaimed && a >= SRAM && a + 3 < SRAM_END) { sramView.setUint32(a - SRAM, value, true); return; }
    if (a >= XIP_BASE && a < XIP_END) cache.onWindowWrite(a);
    write32(address, value);
  };
  // What these hooks do with SRAM is plain array access, and with
  // `passOnToChip` everything but SRAM and the XIP window reaches rp2040js's
  // own methods: code that sees the hooks still installed may do the same
  // inline.
  cache.sramHooks = {
    readUint32: rp2040.readUint32, readUint16: rp2040.readUint16, readUint8: rp2040.readUint8,
    writeUint8: rp2040.writeUint8, writeUint16: rp2040.writeUint16, writeUint32: rp2040.writeUint32,
    sramClaimed, passOnToChip,
  };
}
