import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RP2040 } from 'rp2040js';
import { crc32Mpeg2, crc32 } from '../lib/crc.mjs';
import { loadImage, bootFromFlash, checkBootBlock, BootError } from '../lib/loader.mjs';

test('CRC check values', () => {
  const nine = Buffer.from('123456789');
  assert.equal(crc32Mpeg2(nine), 0x0376e6e7);
  assert.equal(crc32(nine), 0xcbf43926);
});

function bootBlock(fill = 0x46c0 /* nop */) {
  const b = Buffer.alloc(256);
  for (let i = 0; i < 252; i += 2) b.writeUInt16LE(fill, i);
  b.writeUInt32LE(crc32Mpeg2(b, 0, 252), 252);
  return b;
}

/** A minimal 32-bit ARM ELF with the given PT_LOAD segments [{paddr, vaddr, data}]. */
function makeElf(segments) {
  const ehsize = 52, phentsize = 32;
  let offset = ehsize + phentsize * segments.length;
  const header = Buffer.alloc(ehsize);
  header.writeUInt32BE(0x7f454c46, 0);
  header[4] = 1; header[5] = 1; header[6] = 1;
  header.writeUInt16LE(2, 16); header.writeUInt16LE(40, 18); header.writeUInt32LE(1, 20);
  header.writeUInt32LE(0x10000101, 24); header.writeUInt32LE(ehsize, 28);
  header.writeUInt16LE(ehsize, 40); header.writeUInt16LE(phentsize, 42); header.writeUInt16LE(segments.length, 44);
  const phs = [], datas = [];
  for (const s of segments) {
    const ph = Buffer.alloc(phentsize);
    ph.writeUInt32LE(1, 0); ph.writeUInt32LE(offset, 4); ph.writeUInt32LE(s.vaddr, 8); ph.writeUInt32LE(s.paddr, 12);
    ph.writeUInt32LE(s.data.length, 16); ph.writeUInt32LE(s.data.length, 20);
    phs.push(ph); datas.push(s.data); offset += s.data.length;
  }
  return Buffer.concat([header, ...phs, ...datas]);
}

test('ELF: segments whose load address is in flash go to flash, RAM-only segments do not', () => {
  const rp = new RP2040();
  const elf = makeElf([
    { paddr: 0x10000000, vaddr: 0x10000000, data: bootBlock() },
    { paddr: 0x10001000, vaddr: 0x20000000, data: Buffer.from([1, 2, 3, 4]) }, // .data image
    { paddr: 0x20001000, vaddr: 0x20001000, data: Buffer.from([9, 9]) }, // RAM-only
  ]);
  const info = loadImage(rp, elf);
  assert.equal(info.format, 'elf');
  assert.deepEqual([...rp.flash.subarray(0x1000, 0x1004)], [1, 2, 3, 4]);
  assert.equal(rp.sram[0x1000], 0);
  assert.equal(info.ranges.length, 2);
});

function uf2Block(addr, data, { flags = 0x2000, family = 0xe48bff56, n = 0, total = 1 } = {}) {
  const b = Buffer.alloc(512);
  b.writeUInt32LE(0x0a324655, 0); b.writeUInt32LE(0x9e5d5157, 4); b.writeUInt32LE(flags, 8);
  b.writeUInt32LE(addr, 12); b.writeUInt32LE(256, 16); b.writeUInt32LE(n, 20); b.writeUInt32LE(total, 24);
  b.writeUInt32LE(family, 28); data.copy(b, 32); b.writeUInt32LE(0x0ab16f30, 508);
  return b;
}

test('UF2: RP2040 blocks load; other families and non-flash blocks are skipped', () => {
  const rp = new RP2040();
  const uf2 = Buffer.concat([
    uf2Block(0x10000000, bootBlock(), { n: 0, total: 3 }),
    uf2Block(0x10000100, Buffer.alloc(256, 0xaa), { n: 1, total: 3, family: 0x12345678 }),
    uf2Block(0x10000200, Buffer.alloc(256, 0xbb), { n: 2, total: 3, flags: 0x2001 }),
  ]);
  loadImage(rp, uf2);
  assert.ok(checkBootBlock(rp.flash).ok);
  assert.equal(rp.flash[0x100], 0xff);
  assert.equal(rp.flash[0x200], 0xff);
});

test('a good boot block is copied to SRAM and entered like the boot ROM does', () => {
  const rp = new RP2040();
  loadImage(rp, bootBlock(0xbf00));
  bootFromFlash(rp);
  assert.equal(rp.core.PC, 0x20041f00);
  assert.equal(rp.core.SP, 0x20042000);
  assert.equal(rp.core.LR, 0);
  assert.deepEqual([...rp.sram.subarray(0x41f00, 0x42000)], [...rp.flash.subarray(0, 256)]);
});

test('a boot block with a wrong CRC is refused', () => {
  for (const corrupt of [0, 100, 251, 252]) {
    const rp = new RP2040();
    const block = bootBlock();
    block[corrupt] ^= 0x01;
    loadImage(rp, block);
    assert.throws(() => bootFromFlash(rp), BootError, `byte ${corrupt} flipped`);
  }
  const blank = new RP2040(); // erased flash: all 0xFF
  assert.throws(() => bootFromFlash(blank), /CRC mismatch/);
});

test('a file that is not an ARM image is refused with a reason, before anything reaches flash', () => {
  const good = makeElf([{ paddr: 0x10000000, vaddr: 0x10000000, data: bootBlock() }]);
  const x86 = Buffer.from(good);
  x86.writeUInt16LE(3, 18); // EM_386
  const truncated = good.subarray(0, good.length - 10); // segment runs past the end
  const headersOut = Buffer.from(good);
  headersOut.writeUInt16LE(200, 44); // 200 program headers: past the end of the file
  const cases = [
    [x86, /not ARM/],
    [truncated, /past the end/],
    [headersOut, /outside the file/],
    [Buffer.from([0x7f, 0x45, 0x4c, 0x46, 1, 1]), /not an ELF/], // ELF magic, no header
    [makeElf([]), /nothing to put in flash/],
    [Buffer.concat([uf2Block(0x10000000, bootBlock()), Buffer.alloc(100)]), /multiple of 512/],
    [uf2Block(0x10000000, bootBlock(), { family: 0x12345678 }), /nothing to put in flash/],
    [uf2Block(0x30000000, bootBlock()), /outside flash/],
  ];
  for (const [file, reason] of cases) {
    const rp = new RP2040();
    assert.throws(() => loadImage(rp, file), reason);
  }
});

test('an image given as a Uint8Array or an ArrayBuffer loads like a Buffer', () => {
  const elf = makeElf([{ paddr: 0x10000000, vaddr: 0x10000000, data: bootBlock() }]);
  for (const bytes of [new Uint8Array(elf), new Uint8Array(elf).buffer]) {
    const rp = new RP2040();
    assert.equal(loadImage(rp, bytes).format, 'elf');
    assert.ok(checkBootBlock(rp.flash).ok);
  }
});
