// Puts a firmware image into the emulated flash and starts it the way the
// RP2040 boot ROM does on a flash boot.
//
// rp2040js ships no boot ROM, so nothing checks the boot block. The real ROM
// reads flash bytes 0-255, checks the CRC-32/MPEG-2 of bytes 0-251 against
// the little-endian word at 252, and only then copies the 256 bytes to SRAM
// at 0x20041F00 and enters them with SP = 0x20042000 (and LR = 0, which tells
// a second-stage boot that it came from the ROM). A block with a bad CRC is
// never run: the chip falls back to USB boot. `bootFromFlash` does the same
// and refuses to start on a mismatch.
//
// Nothing here needs node: images come in as bytes (a Buffer or any
// Uint8Array), or as a path that `#host` reads (node only), so the same
// loader runs in a browser.
import { crc32Mpeg2 } from './crc.mjs';
import { readImageFile } from '#host';

export const FLASH_BASE = 0x10000000;
export const FLASH_SIZE = 16 * 1024 * 1024;
export const BOOT2_SRAM = 0x20041f00;
export const BOOT2_STACK = 0x20042000;
const SRAM_BASE = 0x20000000;

const UF2_MAGIC0 = 0x0a324655;
const UF2_MAGIC1 = 0x9e5d5157;
const UF2_MAGIC_END = 0x0ab16f30;
const UF2_FLAG_NOT_MAIN_FLASH = 0x00000001;
const UF2_FLAG_FAMILY_ID = 0x00002000;
export const RP2040_FAMILY_ID = 0xe48bff56;

export class BootError extends Error {}

const view = (buf) => new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
const ELF_MAGIC = 0x7f454c46;
const EM_ARM = 40;

/** PT_LOAD segments of a 32-bit little-endian ARM ELF: [{paddr, vaddr, data}] */
export function elfLoadSegments(buf) {
  const v = view(buf);
  if (buf.length < 52 || v.getUint32(0) !== ELF_MAGIC) throw new Error('not an ELF file');
  if (buf[4] !== 1 || buf[5] !== 1) throw new Error('ELF is not 32-bit little-endian');
  const machine = v.getUint16(18, true);
  if (machine !== EM_ARM) throw new Error(`ELF is for machine ${machine}, not ARM (${EM_ARM})`);
  const phoff = v.getUint32(28, true);
  const phentsize = v.getUint16(42, true);
  const phnum = v.getUint16(44, true);
  if (phnum && (phentsize < 32 || phoff + phnum * phentsize > buf.length)) {
    throw new Error('ELF program headers lie outside the file');
  }
  const out = [];
  for (let i = 0; i < phnum; i++) {
    const o = phoff + i * phentsize;
    if (v.getUint32(o, true) !== 1) continue; // PT_LOAD
    const offset = v.getUint32(o + 4, true);
    const vaddr = v.getUint32(o + 8, true);
    const paddr = v.getUint32(o + 12, true);
    const filesz = v.getUint32(o + 16, true);
    if (!filesz) continue;
    if (offset + filesz > buf.length) throw new Error(`ELF segment ${i} runs past the end of the file`);
    out.push({ paddr, vaddr, data: buf.subarray(offset, offset + filesz) });
  }
  return out;
}

/** Flash blocks of a UF2 file for the RP2040: [{addr, data}] */
export function uf2Blocks(buf) {
  if (buf.length % 512) throw new Error('UF2 file size is not a multiple of 512');
  const v = view(buf);
  const word = (o) => v.getUint32(o, true);
  const out = [];
  for (let o = 0; o < buf.length; o += 512) {
    if (word(o) !== UF2_MAGIC0 || word(o + 4) !== UF2_MAGIC1 || word(o + 508) !== UF2_MAGIC_END) {
      throw new Error(`UF2 block at offset ${o} has bad magic numbers`);
    }
    const flags = word(o + 8);
    if (flags & UF2_FLAG_NOT_MAIN_FLASH) continue;
    if (flags & UF2_FLAG_FAMILY_ID && word(o + 28) !== RP2040_FAMILY_ID) continue;
    const addr = word(o + 12);
    const size = word(o + 16);
    if (size > 476) throw new Error(`UF2 block at offset ${o} has payload size ${size}`);
    out.push({ addr, data: buf.subarray(o + 32, o + 32 + size) });
  }
  return out;
}

function inFlash(addr, len) {
  return addr >= FLASH_BASE && addr + len <= FLASH_BASE + FLASH_SIZE;
}

/** The bytes of an image given as a path, a Buffer, a Uint8Array or an ArrayBuffer. */
function imageBytes(image) {
  if (typeof image === 'string') return readImageFile(image);
  if (image instanceof Uint8Array) return image;
  if (image instanceof ArrayBuffer || ArrayBuffer.isView(image)) {
    return image instanceof ArrayBuffer ? new Uint8Array(image)
                                        : new Uint8Array(image.buffer, image.byteOffset, image.byteLength);
  }
  throw new TypeError('loadImage: the image must be a path or bytes (a Buffer, Uint8Array or ArrayBuffer)');
}

/**
 * Copies an image (ELF, UF2 or a raw flash binary; a path or bytes) into
 * `rp2040.flash`. Returns {format, bytes, ranges}.
 */
export function loadImage(rp2040, image) {
  const buf = imageBytes(image);
  const ranges = [];
  let format;
  if (buf.length >= 4 && view(buf).getUint32(0) === ELF_MAGIC) {
    format = 'elf';
    for (const s of elfLoadSegments(buf)) {
      if (!inFlash(s.paddr, s.data.length)) continue; // RAM images are the start-up code's job
      rp2040.flash.set(s.data, s.paddr - FLASH_BASE);
      ranges.push([s.paddr, s.data.length]);
    }
  } else if (buf.length >= 512 && view(buf).getUint32(0, true) === UF2_MAGIC0) {
    format = 'uf2';
    for (const b of uf2Blocks(buf)) {
      if (!inFlash(b.addr, b.data.length)) throw new Error(`UF2 block targets 0x${b.addr.toString(16)}, outside flash`);
      rp2040.flash.set(b.data, b.addr - FLASH_BASE);
      ranges.push([b.addr, b.data.length]);
    }
  } else {
    format = 'bin';
    if (buf.length > FLASH_SIZE) throw new Error(`image of ${buf.length} bytes does not fit the 16 MB flash`);
    rp2040.flash.set(buf, 0);
    ranges.push([FLASH_BASE, buf.length]);
  }
  if (!ranges.length) throw new Error('image has nothing to put in flash');
  const bytes = ranges.reduce((n, r) => n + r[1], 0);
  return { format, bytes, ranges };
}

/** The boot ROM's check of flash bytes 0-255: {ok, computed, stored}. */
export function checkBootBlock(flash) {
  const computed = crc32Mpeg2(flash, 0, 252);
  const stored = (flash[252] | (flash[253] << 8) | (flash[254] << 16) | (flash[255] << 24)) >>> 0;
  return { ok: computed === stored, computed, stored };
}

/** Does what the boot ROM does on a flash boot; throws BootError on a bad boot block. */
export function bootFromFlash(rp2040) {
  const check = checkBootBlock(rp2040.flash);
  if (!check.ok) {
    throw new BootError(
      `boot block CRC mismatch: flash bytes 0-251 give 0x${check.computed.toString(16).padStart(8, '0')}, ` +
      `word at 252 holds 0x${check.stored.toString(16).padStart(8, '0')}; the boot ROM would not run this image`);
  }
  rp2040.sram.set(rp2040.flash.subarray(0, 256), BOOT2_SRAM - SRAM_BASE);
  const core = rp2040.core;
  core.SP = BOOT2_STACK;
  core.LR = 0;
  core.PC = BOOT2_SRAM;
  return check;
}
