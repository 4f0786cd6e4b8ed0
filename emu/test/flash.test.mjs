// The QSPI flash model, the SSI in front of it and the XIP cache, on their
// own: a fake clock, registers written as a boot block would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { QspiFlash } from '../lib/devices/qspi-flash.mjs';
import { Ssi, XIP_OVERHEAD_CYCLES, SERIAL_03H_STATE } from '../lib/chip/ssi.mjs';
import { XipCache, installXip } from '../lib/chip/xip-cache.mjs';
import { RP2040 } from 'rp2040js';

const CTRLR0 = 0x00, CTRLR1 = 0x04, SSIENR = 0x08, BAUDR = 0x14, SR = 0x28, DR0 = 0x60, RX_DLY = 0xf0, SPI_CTRLR0 = 0xf4;
const SIZE = 1 << 21;

function chip({ qe = false, clk = 130e6 } = {}) {
  const contents = new Uint8Array(SIZE);
  for (let i = 0; i < SIZE; i++) contents[i] = (i * 7 + (i >> 8)) & 0xff;
  const c = { nanos: 0, clk, contents };
  c.flash = new QspiFlash({ contents, qe, nowNanos: () => c.nanos });
  // As the serial boot block leaves it; the boot ROM's own state reads nothing.
  c.ssi = new Ssi({ flash: c.flash, nowNanos: () => c.nanos, clkSys: () => c.clk, state: SERIAL_03H_STATE });
  c.set = (regs) => {
    c.ssi.writeUint32(SSIENR, 0);
    for (const [off, v] of regs) c.ssi.writeUint32(off, v);
    c.ssi.writeUint32(SSIENR, 1);
  };
  // A direct command: frames into DR0 back to back, time runs until the SSI is idle, returns what came back.
  c.command = (...frames) => {
    for (const f of frames) c.ssi.writeUint32(DR0, f);
    let guard = 0;
    while ((c.ssi.readUint32(SR) & 5) !== 4 && guard++ < 10000) c.nanos += 10;
    const rx = [];
    while (c.ssi.readUint32(SR) & 8) rx.push(c.ssi.readUint32(DR0));
    return rx;
  };
  c.word = (offset) => (c.contents[offset] | (c.contents[offset + 1] << 8) | (c.contents[offset + 2] << 16) | (c.contents[offset + 3] << 24)) >>> 0;
  c.xip = (offset, words = 2) => {
    const out = new Uint32Array(words);
    const cycles = c.ssi.xipRead(offset, words, out);
    return { out: [...out], cycles, note: c.ssi.lastXipNote };
  };
  return c;
}

const commandMode = [[CTRLR0, 7 << 16], [BAUDR, 2], [RX_DLY, 1]]; // standard SPI, 8-bit frames, TX and RX
const quadRead = (spiCtrlr0) => [[CTRLR0, (2 << 21) | (31 << 16) | (3 << 8)], [CTRLR1, 0], [SPI_CTRLR0, spiCtrlr0]];
const ENTER = (0xeb << 24) | (4 << 11) | (2 << 8) | (8 << 2) | 1; // command on IO0, address + mode quad, 4 dummy
const XIP_QUAD = (0xa0 << 24) | (4 << 11) | (0 << 8) | (8 << 2) | 2; // no command, mode bits A0h

function setQe(c) {
  c.command(0x06);
  c.command(0x01, 0x00, 0x02);
}

test('the serial block\'s 03h set-up reads the flash, a line for 32 + 64 SCK; the boot ROM\'s hand-over state reads nothing', () => {
  const c = chip();
  const r = c.xip(0x1234 & ~7);
  assert.deepEqual(r.out, [c.word(0x1230), c.word(0x1234)]);
  assert.equal(r.cycles, (32 + 64) * 4 + XIP_OVERHEAD_CYCLES);
  assert.equal(r.note, '');
  const rom = new Ssi({ flash: c.flash, nowNanos: () => c.nanos, clkSys: () => c.clk });
  const out = new Uint32Array(2);
  rom.xipRead(0x1230, 2, out);
  assert.deepEqual([...out], [0xffffffff, 0xffffffff]);
  assert.match(rom.lastXipNote, /XIP is not set up: the SSI is in 8-bit transmit\/receive/);
});

test('status registers: read, write enable, a two-byte 01h sets QE, busy for tW, WEL clears at the end', () => {
  const c = chip();
  c.set(commandMode);
  assert.deepEqual(c.command(0x9f, 0, 0, 0).slice(1), [0xef, 0x40, 0x15], 'JEDEC ID of a 2 MB W25Q');
  assert.equal(c.command(0x35, 0)[1] & 2, 0, 'QE clear at power-on');
  c.command(0x01, 0x00, 0x02);
  assert.equal(c.flash.statusWrites.length, 0, 'no status write without write enable');
  c.command(0x06);
  assert.equal(c.command(0x05, 0)[1], 0x02, 'WEL');
  c.command(0x01, 0x00, 0x02);
  const t0 = c.nanos;
  assert.equal(c.command(0x05, 0)[1] & 1, 1, 'BUSY after the write');
  assert.equal(c.flash.commands.get(0x03) ?? 0, 0);
  c.set([[CTRLR0, (31 << 16) | (3 << 8)]]);
  assert.match(c.xip(0).note, /busy with a status write/, 'reads are not accepted while busy');
  c.set(commandMode);
  c.nanos = t0 + 9.9e6;
  assert.equal(c.command(0x05, 0)[1] & 1, 1, 'still busy just before tW');
  c.nanos = t0 + 10.1e6;
  assert.equal(c.command(0x05, 0)[1], 0, 'BUSY and WEL clear after tW');
  assert.equal(c.command(0x35, 0)[1], 0x02, 'QE set');
});

test('status writes the flash does not take: one-byte 01h clears QE, /CS off a byte boundary, an extra WREN clock', () => {
  const c = chip({ qe: true });
  c.set(commandMode);
  c.command(0x06);
  c.command(0x01, 0x00);
  c.nanos += 20e6;
  assert.equal(c.command(0x35, 0)[1] & 2, 0, 'the 25X-compatible one-byte form clears QE');
  // WREN with 16 clocks is not a write enable.
  c.command(0x06, 0x00);
  assert.equal(c.command(0x05, 0)[1] & 2, 0, 'WEL stays clear');
  c.command(0x06);
  c.command(0x31, 0x02); // 31h: status register 2 alone
  c.nanos += 20e6;
  assert.equal(c.command(0x35, 0)[1] & 2, 2, '31h sets QE');
});

test('quad I/O read: EBh needs QE; mode bits A0h enter continuous read mode, others leave it', () => {
  const c = chip();
  c.set(quadRead(ENTER));
  c.command(0xeb, 0xa0);
  assert.match(c.flash.lastNote, /QE .* clear/);
  assert.equal(c.flash.continuous, false);

  c.set(commandMode);
  setQe(c);
  c.nanos += 20e6;
  c.set(quadRead(ENTER));
  assert.deepEqual(c.command(0xeb, (0x100 << 8) | 0xa0), [
    ((c.contents[0x100] << 24) | (c.contents[0x101] << 16) | (c.contents[0x102] << 8) | c.contents[0x103]) >>> 0]);
  assert.equal(c.flash.continuous, true);
  c.set(quadRead(XIP_QUAD));
  const r = c.xip(0x2468);
  assert.deepEqual(r.out, [c.word(0x2468), c.word(0x246c)]);
  assert.equal(r.cycles, (8 + 4 + 16) * 2 + XIP_OVERHEAD_CYCLES, '28 SCK at clk_sys / 2');
  assert.equal(c.flash.continuous, true);
  // Mode bits without M5-4 = 10: this read still works, the next needs the command again.
  c.set(quadRead((0x00 << 24) | (4 << 11) | (8 << 2) | 2));
  assert.deepEqual(c.xip(0x40).out, [c.word(0x40), c.word(0x44)]);
  assert.equal(c.flash.continuous, false);
  assert.notDeepEqual(c.xip(0x40).out, [c.word(0x40), c.word(0x44)]);
});

test('wrong set-ups read what the wire carries, with the reason', () => {
  const cases = [
    { name: 'INST_L 0 with 03h: the address goes out first', regs: [[SPI_CTRLR0, (0x03 << 24) | (8 << 2)]], note: /command 0x00 is not/ },
    { name: 'fast read 0Bh in standard SPI has no dummy clocks', regs: [[SPI_CTRLR0, (0x0b << 24) | (2 << 8) | (6 << 2)]] },
    { name: 'BAUDR 0 stops SCK', regs: [[BAUDR, 0]], note: /BAUDR is 0/ },
    { name: '16-bit frames', regs: [[CTRLR0, (15 << 16) | (3 << 8)]], note: /DFS_32 is 15/ },
    { name: 'TMOD 0 in standard SPI', regs: [[CTRLR0, 31 << 16]], note: /TMOD 0/ },
    { name: 'SPI mode 1', regs: [[CTRLR0, (31 << 16) | (3 << 8) | (1 << 6)]], note: /mode 1 or 2/ },
    { name: 'SCKDV 2 sampled without RX_SAMPLE_DLY', regs: [[BAUDR, 2], [RX_DLY, 0]], note: /sampled 7\.7 ns after SCK falls/ },
    { name: 'sampled a whole SCK late', regs: [[BAUDR, 2], [RX_DLY, 3]], note: /sampled/ },
  ];
  for (const k of cases) {
    const c = chip();
    c.set(k.regs);
    const r = c.xip(0x100);
    assert.notDeepEqual(r.out, [c.word(0x100), c.word(0x104)], k.name);
    if (k.note) assert.match(r.note, k.note, k.name);
  }
  const c = chip();
  c.ssi.writeUint32(BAUDR, 2);
  assert.match(c.ssi.faults[0].text, /BAUDR written while SSIENR is 1/, 'configuration needs the SSI disabled');
  assert.equal(c.ssi.readUint32(BAUDR), 4);
});

test('quad XIP with the wrong dummy clocks or without continuous read mode does not read', () => {
  for (const [wait, entered] of [[3, true], [5, true], [4, false]]) {
    const c = chip({ qe: true });
    if (entered) {
      c.set([...commandMode, ...quadRead(ENTER)]);
      c.command(0xeb, 0xa0);
    }
    c.set([[BAUDR, 2], [RX_DLY, 1], ...quadRead((0xa0 << 24) | (wait << 11) | (8 << 2) | 2)]);
    assert.notDeepEqual(c.xip(0x100).out, [c.word(0x100), c.word(0x104)], `wait ${wait}, entered ${entered}`);
  }
});

test('XIP cache: two ways per set, least recently used replaced, aliases, flush, counters', () => {
  const c = chip();
  let stalls = 0;
  const cache = new XipCache({ ssi: c.ssi, contents: c.contents, flashMask: SIZE - 1, onStall: (n) => { stalls += n; } });
  const BASE = 0x10000000, WAY = 8 * 1024; // addresses 8 KB apart share a set
  assert.equal(cache.readWord(BASE + 0x40), c.word(0x40));
  assert.equal(cache.readWord(BASE + 0x44), c.word(0x44), 'the other word of the line');
  assert.equal(cache.misses, 1);
  cache.readWord(BASE + WAY + 0x40); // second way
  cache.readWord(BASE + 0x40); // first way is now the more recent
  cache.readWord(BASE + 2 * WAY + 0x40); // replaces the second way
  assert.equal(cache.misses, 3);
  cache.readWord(BASE + 0x40);
  assert.equal(cache.misses, 3, 'the recently used line stayed');
  cache.readWord(BASE + WAY + 0x40);
  assert.equal(cache.misses, 4, 'the least recently used line went');
  assert.equal(stalls, 4 * ((32 + 64) * 4 + XIP_OVERHEAD_CYCLES));

  const before = cache.misses;
  cache.readWord(0x11000000 + 0x800); // no allocate: fetched, not kept
  cache.readWord(0x11000000 + 0x800);
  assert.equal(cache.uncached, 2);
  assert.equal(cache.readWord(0x11000000 + 0x40), c.word(0x40), 'no-allocate hits');
  cache.readWord(0x13000000 + 0x40); // neither: a single-word transfer even for a cached line
  assert.equal(cache.uncached, 3);
  assert.equal(cache.misses, before);
  const misses12 = cache.misses;
  cache.readWord(0x12000000 + 0x40); // no lookup: fetched again although cached, and filled
  assert.equal(cache.misses, misses12 + 1);
  assert.equal(cache.readWord(BASE + 0x40), c.word(0x40));
  assert.equal(cache.misses, misses12 + 1, 'one copy of the line, found by a cached read');
  assert.equal(cache.readHalf(BASE + 0x42), c.word(0x40) >>> 16);
  assert.equal(cache.readByte(BASE + 0x43), c.contents[0x43]);

  cache.writeUint32(0x04, 1); // FLUSH
  cache.readWord(BASE + 0x40);
  assert.equal(cache.misses, before + 2);
  assert.equal(cache.readUint32(0x0c), cache.hits);
  assert.equal(cache.readUint32(0x10), cache.accesses);
  cache.writeUint32(0x00, 0); // CTRL.EN clear: nothing is cached
  cache.readWord(BASE + 0x40);
  cache.readWord(BASE + 0x40);
  assert.equal(cache.uncached, 5);
});

test('XIP cache: the first line that does not read back is reported once, with the set-up', () => {
  const c = chip();
  const seen = [];
  const cache = new XipCache({ ssi: c.ssi, contents: c.contents, flashMask: SIZE - 1, onMismatch: (m) => seen.push(m) });
  c.set([[SPI_CTRLR0, (0x03 << 24) | (8 << 2)]]);
  cache.readWord(0x10000100);
  cache.readWord(0x10000200);
  assert.equal(seen.length, 1);
  assert.equal(seen[0].address, 0x10000100);
  assert.equal(seen[0].got, 0xffffffff);
  assert.equal(seen[0].expected, c.word(0x100));
  assert.match(seen[0].setup, /INST_L 0/);
});

test('on the chip\'s bus: core reads stall the core, DMA reads do not, a debugger\'s flash write is seen', () => {
  const rp = new RP2040();
  for (let i = 0; i < 4096; i++) rp.flash[i] = (i * 13) & 0xff;
  const flash = new QspiFlash({ contents: rp.flash, nowNanos: () => rp.clock.nanos });
  const ssi = new Ssi({ flash, nowNanos: () => rp.clock.nanos, clkSys: () => rp.clkSys, state: SERIAL_03H_STATE });
  let coreStalls = 0;
  const cache = new XipCache({ ssi, contents: rp.flash, flashMask: SIZE - 1, onStall: (n) => { coreStalls += n; } });
  installXip(rp, { ssi, cache });
  const word = (o) => (rp.flash[o] | (rp.flash[o + 1] << 8) | (rp.flash[o + 2] << 16) | (rp.flash[o + 3] << 24)) >>> 0;

  assert.equal(rp.readUint32(0x10000100), word(0x100));
  assert.equal(rp.readUint16(0x10000106), word(0x104) >>> 16);
  assert.equal(rp.readUint8(0x10000107), rp.flash[0x107]);
  assert.equal(coreStalls, (32 + 64) * 4 + XIP_OVERHEAD_CYCLES, 'one line fill for the three reads');

  const ch = rp.dma.channels[0];
  ch.readAddr = 0x10000200;
  ch.writeAddr = 0x20000000;
  ch.transfer32();
  assert.equal(rp.sramView.getUint32(0, true), word(0x200));
  assert.equal(coreStalls, (32 + 64) * 4 + XIP_OVERHEAD_CYCLES, 'the DMA\'s miss is not the core\'s');
  assert.equal(cache.dmaStallCycles, (32 + 64) * 4 + XIP_OVERHEAD_CYCLES);

  rp.writeUint8(0x10000101, 0xbe); // as gdb sets a breakpoint
  assert.equal(rp.readUint8(0x10000101), 0xbe);
  assert.equal(cache.mismatch, null);
});
