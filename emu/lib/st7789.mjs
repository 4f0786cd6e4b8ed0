// A virtual ST7789 controller driving a 1.14" 135 x 240 IPS glass.
//
// The controller holds 240 x 320 pixels of RGB565 frame memory, addressed as
// (memory column 0..239, memory row 0..319). The glass shows a 135 x 240
// portrait window of it: memory columns 52..186, rows 40..279. MADCTL only
// changes how the write pointer maps onto memory, never which part of memory
// the glass shows, so a frame written in landscape (0x70) appears rotated on
// the portrait glass, exactly as on the real panel.
//
// Power-on and reset state (our choice, following the controller's reset
// table): sleep in, display off, inversion off, MADCTL 0x00, COLMOD 0x66
// (18 bits a pixel), window 0..239 x 0..319. The frame memory is random at
// power-on: we fill it with a fixed pseudo-random pattern so that a panel the
// firmware never drew is visibly noise, not a plausible white or black. A
// hardware reset (reset line low) leaves the memory as it was.
//
// What a person sees (rendered by `shownRgb565`):
// - reset held, sleeping or display off: black;
// - otherwise the memory, through the glass. These IPS glasses are normally
//   black: without inversion a stored 0xFFFF looks black. The firmware sends
//   INVON (0x21) so that 0xFFFF shows as white; we therefore show the stored
//   value as is with INVON, and its bitwise inverse with INVOFF.
// - MADCTL BGR (0x08) swaps red and blue on the glass.
// The pixel accessor `pixel(x, y)` returns the stored value, so tests compare
// against what the firmware drew.

export const MEM_COLS = 240;
export const MEM_ROWS = 320;
export const VISIBLE_WIDTH = 135;
export const VISIBLE_HEIGHT = 240;
export const VISIBLE_COL = 52;
export const VISIBLE_ROW = 40;

const CMD = {
  NOP: 0x00, SWRESET: 0x01, SLPIN: 0x10, SLPOUT: 0x11, NORON: 0x13,
  INVOFF: 0x20, INVON: 0x21, DISPOFF: 0x28, DISPON: 0x29,
  CASET: 0x2a, RASET: 0x2b, RAMWR: 0x2c, MADCTL: 0x36, COLMOD: 0x3a, RAMWRC: 0x3c,
};
export { CMD as ST7789_COMMANDS };

// Minimum times from the controller's datasheet, in microseconds.
const SLPOUT_TO_NEXT_US = 5000; // after sleep out, before the next command
const RESET_RELEASE_TO_CMD_US = 5000; // after the reset line goes high, before a command

/**
 * The RGB565 colour the glass shows for a stored pixel: this module's panels
 * show the complement unless inversion is on (INVON), and MADCTL's BGR bit
 * swaps the red and blue fields.
 */
export function glassRgb565(stored, inverted, bgr) {
  let v = inverted ? stored : ~stored & 0xffff;
  if (bgr) v = ((v & 0x1f) << 11) | (v & 0x07e0) | (v >> 11);
  return v;
}

export class ST7789Panel {
  constructor(index, { now = () => 0, powerOnFill = 'noise' } = {}) {
    this.index = index;
    this.now = now; // emulated microseconds
    this.memory = new Uint16Array(MEM_COLS * MEM_ROWS);
    if (powerOnFill === 'noise') {
      let s = (0x9e3779b9 ^ (index * 0x85ebca6b)) >>> 0;
      for (let i = 0; i < this.memory.length; i++) {
        s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
        this.memory[i] = s >>> 16;
      }
    } else {
      this.memory.fill(powerOnFill & 0xffff);
    }
    /** Every command with its parameter bytes, in order: {cmd, params: number[], timeUs}.
     *  RAMWR entries carry no parameters (see `ramBytes`). */
    this.commands = [];
    /** Data bytes received (parameters and pixel data). */
    this.dataBytes = 0;
    /** Pixel data bytes received after RAMWR. */
    this.ramBytes = 0;
    /** Number of RAMWR commands. */
    this.ramWrites = 0;
    /** One entry per RAMWR: {startUs (the command), endUs (last pixel byte), bytes}; the last 10000. */
    this.ramWriteLog = [];
    /** Notes on timing the real controller would not tolerate: {timeUs, text}. */
    this.warnings = [];
    this.resetCount = 0;
    this.inReset = false;
    this.resetReleasedUs = -Infinity;
    this.currentWrite = null;
    this.powerOnState();
  }

  powerOnState() {
    this.sleeping = true;
    this.displayOn = false;
    this.inverted = false;
    this.madctl = 0x00;
    this.colmod = 0x66;
    this.window = { xs: 0, xe: MEM_COLS - 1, ys: 0, ye: MEM_ROWS - 1 };
    this.current = null; // command being received
    this.writing = false;
    this.wx = 0; this.wy = 0;
    this.pending = new Uint8Array(3); // bytes of a pixel not yet complete
    this.pendingCount = 0;
    this.sleepOutUs = -Infinity;
  }

  /** Reset line level changes: low holds the controller in reset. */
  setReset(low) {
    if (low && !this.inReset) {
      this.inReset = true;
      this.resetCount++;
      this.powerOnState();
    } else if (!low && this.inReset) {
      this.inReset = false;
      this.resetReleasedUs = this.now();
    }
  }

  /** One byte from the serial bus; `dc` false = command, true = data. */
  receive(byte, dc) {
    if (this.inReset) return;
    if (!dc) this.command(byte);
    else this.data(byte);
  }

  warn(text) {
    if (this.warnings.length < 100) this.warnings.push({ timeUs: this.now(), text });
  }

  command(cmd) {
    const t = this.now();
    if (t - this.resetReleasedUs < RESET_RELEASE_TO_CMD_US) {
      this.warn(`command 0x${cmd.toString(16)} ${(t - this.resetReleasedUs).toFixed(0)} us after reset release`);
    }
    if (t - this.sleepOutUs < SLPOUT_TO_NEXT_US) {
      this.warn(`command 0x${cmd.toString(16)} ${(t - this.sleepOutUs).toFixed(0)} us after sleep out`);
    }
    this.writing = false;
    this.pendingCount = 0;
    this.current = { cmd, params: [], timeUs: t };
    this.commands.push(this.current);
    switch (cmd) {
      case CMD.SWRESET: this.powerOnState(); break;
      case CMD.SLPIN: this.sleeping = true; break;
      case CMD.SLPOUT: this.sleeping = false; this.sleepOutUs = t; break;
      case CMD.INVOFF: this.inverted = false; break;
      case CMD.INVON: this.inverted = true; break;
      case CMD.DISPOFF: this.displayOn = false; break;
      case CMD.DISPON: this.displayOn = true; break;
      case CMD.RAMWR:
        this.ramWrites++;
        this.currentWrite = { startUs: t, endUs: t, bytes: 0 };
        if (this.ramWriteLog.length >= 10000) this.ramWriteLog.shift();
        this.ramWriteLog.push(this.currentWrite);
        this.writing = true;
        this.wx = this.window.xs; this.wy = this.window.ys;
        break;
      case CMD.RAMWRC:
        this.writing = true;
        break;
      default: break;
    }
  }

  data(byte) {
    this.dataBytes++;
    const cur = this.current;
    if (this.writing) {
      this.ramBytes++;
      if (this.currentWrite) { this.currentWrite.bytes++; this.currentWrite.endUs = this.now(); }
      this.pixelByte(byte);
      return;
    }
    if (!cur) return;
    cur.params.push(byte);
    const p = cur.params;
    switch (cur.cmd) {
      case CMD.CASET:
        if (p.length === 4) { this.window.xs = (p[0] << 8) | p[1]; this.window.xe = (p[2] << 8) | p[3]; }
        break;
      case CMD.RASET:
        if (p.length === 4) { this.window.ys = (p[0] << 8) | p[1]; this.window.ye = (p[2] << 8) | p[3]; }
        break;
      case CMD.MADCTL:
        if (p.length === 1) this.madctl = byte;
        break;
      case CMD.COLMOD:
        if (p.length === 1) this.colmod = byte;
        break;
      default: break;
    }
  }

  bytesPerPixel() {
    return (this.colmod & 7) === 6 ? 3 : 2; // 0x05/0x55: 16 bits; 0x06/0x66: 18 bits in 3 bytes
  }

  pixelByte(byte) {
    const pend = this.pending;
    pend[this.pendingCount++] = byte;
    const n = this.bytesPerPixel();
    if (this.pendingCount < n) return;
    const v = n === 2
      ? (pend[0] << 8) | pend[1]
      : ((pend[0] & 0xf8) << 8) | ((pend[1] & 0xfc) << 3) | (pend[2] >> 3);
    this.pendingCount = 0;
    this.store(this.wx, this.wy, v);
    const w = this.window;
    if (this.wx >= w.xe) {
      this.wx = w.xs;
      this.wy = this.wy >= w.ye ? w.ys : this.wy + 1;
    } else {
      this.wx++;
    }
  }

  /** Maps write-pointer coordinates through MADCTL onto memory and stores. */
  store(x, y, v) {
    const m = this.madctl;
    let col, row;
    if (m & 0x20) { // MV: the column counter runs along memory rows
      row = x; col = y;
    } else {
      col = x; row = y;
    }
    if (m & 0x40) col = MEM_COLS - 1 - col; // MX mirrors the memory columns
    if (m & 0x80) row = MEM_ROWS - 1 - row; // MY mirrors the memory rows
    if (col < 0 || col >= MEM_COLS || row < 0 || row >= MEM_ROWS) return;
    this.memory[row * MEM_COLS + col] = v;
  }

  /** Stored RGB565 at memory column/row. */
  memoryAt(col, row) {
    return this.memory[row * MEM_COLS + col];
  }

  /** Stored RGB565 at (x, y) of the visible 135 x 240 portrait area. */
  pixel(x, y) {
    if (x < 0 || x >= VISIBLE_WIDTH || y < 0 || y >= VISIBLE_HEIGHT) {
      throw new RangeError(`pixel (${x}, ${y}) is outside the 135 x 240 visible area`);
    }
    return this.memory[(VISIBLE_ROW + y) * MEM_COLS + VISIBLE_COL + x];
  }

  /** The visible area as a 135 x 240 Uint16Array of stored values, row by row. */
  visible() {
    const out = new Uint16Array(VISIBLE_WIDTH * VISIBLE_HEIGHT);
    for (let y = 0; y < VISIBLE_HEIGHT; y++) {
      const from = (VISIBLE_ROW + y) * MEM_COLS + VISIBLE_COL;
      out.set(this.memory.subarray(from, from + VISIBLE_WIDTH), y * VISIBLE_WIDTH);
    }
    return out;
  }

  /** Is the glass showing the memory (out of reset and sleep, display on)? */
  get showing() {
    return !this.inReset && !this.sleeping && this.displayOn;
  }

  /** The RGB565 colour a person sees at (x, y) of the visible area. */
  shownRgb565(x, y) {
    if (!this.showing) return 0x0000;
    return glassRgb565(this.pixel(x, y), this.inverted, (this.madctl & 0x08) !== 0);
  }

  /** Counts of each stored value over the visible area: Map(value -> pixels). */
  histogram() {
    const h = new Map();
    for (const v of this.visible()) h.set(v, (h.get(v) || 0) + 1);
    return h;
  }

  /** Commands received, as numbers, optionally only since log index `from`. */
  commandCodes(from = 0) {
    return this.commands.slice(from).map((c) => c.cmd);
  }

  /** Empties the command log (a command in progress keeps receiving its parameters). */
  clearLog() {
    this.commands.length = 0;
  }
}
