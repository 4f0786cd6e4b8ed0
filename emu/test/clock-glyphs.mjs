// What the clock pages should put on a panel, built from the committed font
// tables, and the readings those pages are drawn from. Shared by the clock
// and key tests.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { repoRoot } from '../lib/index.mjs';

export const W = 135;
export const H = 240;
export const WHITE = 0xffff;
export const INK = 0x0518;

export const LABELS = Object.freeze({
  second: [0xc3, 0xeb], minute: [0xb7, 0xd6], hour: [0xca, 0xb1],
  day: [0xc8, 0xd5], month: [0xd4, 0xc2], year: [0xc4, 0xea],
});
export const TIME_LABELS = [LABELS.second, LABELS.minute, LABELS.hour];
export const DATE_LABELS = [LABELS.day, LABELS.month, LABELS.year];

/** A generated glyph table: {width, height, glyphs: Map('c4ea' | '30' -> bytes)}. */
export function parseGlyphFont(file, name) {
  const text = readFileSync(resolve(repoRoot, file), 'utf8');
  const rec = text.match(new RegExp(`const Font_Glyph ${name} = \\{\\w+, (\\d+), (\\d+), (\\d+), (\\d+)\\}`));
  if (!rec) throw new Error(`${file}: no record of ${name}`);
  const [count, , width, height] = rec.slice(1).map(Number);
  const glyphs = new Map();
  const entry = /\{\{(0x[0-9A-Fa-f]{2}), (0x[0-9A-Fa-f]{2})\}, \{([^}]*)\}\}/g;
  for (const m of text.matchAll(entry)) {
    const bytes = Uint8Array.from(
      m[3].replace(/\/\/[^\n]*/g, '').match(/0x[0-9A-Fa-f]{2}/g) ?? [], (h) => parseInt(h, 16));
    const lead = parseInt(m[1], 16), second = parseInt(m[2], 16);
    glyphs.set(lead < 0x80 ? hex([lead]) : hex([lead, second]), bytes);
  }
  if (glyphs.size !== count) throw new Error(`${file}: ${glyphs.size} entries, record says ${count}`);
  return { width, height, glyphs };
}

const hex = (bytes) => bytes.map((b) => b.toString(16).padStart(2, '0')).join('');

let fonts = null;
function loadFonts() {
  fonts ??= {
    digits: parseGlyphFont('fonts/font96CN.cpp', 'Font96CN'),
    labels: parseGlyphFont('fonts/font32CN.cpp', 'Font32CN'),
  };
  return fonts;
}

function stamp(frame, font, code, x0, y0) {
  const bits = font.glyphs.get(hex(code));
  if (!bits) throw new Error(`no glyph ${hex(code)}`);
  const rowBytes = (font.width + 7) >> 3;
  for (let r = 0; r < font.height; r++) {
    for (let c = 0; c < font.width; c++) {
      if (bits[r * rowBytes + (c >> 3)] & (0x80 >> (c & 7))) {
        const x = x0 + c, y = y0 + r;
        if (x < W && y < H) frame[y * W + x] = INK;
      }
    }
  }
}

const references = new Map();
/** The frame of one page panel: the digit at (25, 50) and the label (or none) at (85, 170). */
export function referenceFrame(digit, label = null) {
  const key = `${digit}/${label ? hex(label) : ''}`;
  if (!references.has(key)) {
    const { digits, labels } = loadFonts();
    const frame = new Uint16Array(W * H).fill(WHITE);
    stamp(frame, digits, [0x30 + digit], 25, 50);
    if (label) stamp(frame, labels, label, 85, 170);
    references.set(key, frame);
  }
  return references.get(key);
}

/** Pixels of the panel's visible area that differ from `frame`. */
export function mismatches(panel, frame) {
  let n = 0;
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) if (panel.pixel(x, y) !== frame[y * W + x]) n++;
  return n;
}

/** The digit 0..9 the panel shows exactly, with `label` or none; -1 if none matches. */
export function digitShown(panel, label = null) {
  for (let d = 0; d <= 9; d++) if (mismatches(panel, referenceFrame(d, label)) === 0) return d;
  return -1;
}

/** The digit each of the six panels shows with the page's labels (-1: none exactly). */
export function pageShown(board, labels) {
  return board.panels.map((p, i) => digitShown(p, i % 2 === 0 ? labels[i / 2] : null));
}

// ---------------------------------------------------------------- readings
const bcdTens = (b, mask) => ((b >> 4) & mask) * 10 + (b & 0x0f);

/** A 7-byte time-register burst decoded as the firmware decodes it. */
export function decodeTime(bytes) {
  const b = Array.from({ length: 7 }, (_, i) => bytes[i] ?? 0); // missing bytes read as 0
  return {
    second: bcdTens(b[0], 7), minute: bcdTens(b[1], 7), hour: bcdTens(b[2], 3),
    weekday: b[3] & 7, day: bcdTens(b[4], 3), month: bcdTens(b[5], 1),
    year: (b[5] & 0x80 ? 2000 : 1900) + (b[6] >> 4) * 10 + (b[6] & 0x0f),
  };
}

export const timeDigits = (t) => [t.second % 10, (t.second / 10) | 0, t.minute % 10,
  (t.minute / 10) | 0, t.hour % 10, (t.hour / 10) | 0];
export const dateDigits = (t) => [t.day % 10, (t.day / 10) | 0, t.month % 10,
  (t.month / 10) | 0, t.year % 10, ((t.year / 10) | 0) % 10];

/**
 * Watches the bus for the clock reads of the pages: each 7-byte read of the
 * DS3231 from register 0 (bytes as they went over the wire; [] while the
 * chip does not answer) with the time its STOP came.
 */
export function watchClockReads(board) {
  const reads = [];
  let cur = null;
  board.i2c.onEvent((e) => {
    if (e.type === 'start') cur = { pointer: null, reading: false, bytes: [], ok: true };
    else if (!cur) return;
    else if (e.type === 'address') {
      if (e.addr !== 0x68) cur = null;
      else if (!e.ack) cur.ok = false;
      else cur.reading = e.read;
    } else if (e.type === 'write' && !cur.reading && cur.pointer === null) cur.pointer = e.byte;
    else if (e.type === 'read' && cur.reading) cur.bytes.push(e.byte);
    else if (e.type === 'stop') {
      if (cur.pointer === 0 && (cur.bytes.length === 7 || !cur.ok)) reads.push({ bytes: cur.bytes, endUs: e.timeUs });
      else if (cur.pointer === null && !cur.ok) reads.push({ bytes: [], endUs: e.timeUs });
      cur = null;
    }
  });
  return reads;
}

/** Time at which panel `i` last took a display-on command, -Infinity if never. */
export function lastDisplayOnUs(panel) {
  for (let k = panel.commands.length - 1; k >= 0; k--) if (panel.commands[k].cmd === 0x29) return panel.commands[k].timeUs;
  return -Infinity;
}

/**
 * Runs until one whole page has gone out after a clock read: returns that
 * read. The board stops once panel 5 has its frame and display-on command.
 */
export function runOnePage(board, reads, maxMs = 2000) {
  const from = reads.length;
  const ok = board.runUntil(() => reads.length > from &&
    lastDisplayOnUs(board.panels[5]) > reads[from].endUs, maxMs);
  if (!ok) throw new Error(`no whole page within ${maxMs} ms after ${board.timeMs.toFixed(1)} ms`);
  return reads[from];
}

// ---------------------------------------------------------------- ELF
/** Address of a global in the image's symbol table. */
export function symbolAddress(elfPath, name) {
  const buf = readFileSync(elfPath);
  const shoff = buf.readUInt32LE(32), shentsize = buf.readUInt16LE(46), shnum = buf.readUInt16LE(48);
  const sec = (i) => {
    const o = shoff + i * shentsize;
    return { type: buf.readUInt32LE(o + 4), offset: buf.readUInt32LE(o + 16), size: buf.readUInt32LE(o + 20),
      link: buf.readUInt32LE(o + 24), entsize: buf.readUInt32LE(o + 36) };
  };
  for (let i = 0; i < shnum; i++) {
    const s = sec(i);
    if (s.type !== 2) continue; // SHT_SYMTAB
    const strtab = sec(s.link);
    for (let o = s.offset; o < s.offset + s.size; o += s.entsize) {
      const nameOff = buf.readUInt32LE(o);
      const end = buf.indexOf(0, strtab.offset + nameOff);
      if (buf.toString('latin1', strtab.offset + nameOff, end) === name) return buf.readUInt32LE(o + 4);
    }
  }
  return null;
}
