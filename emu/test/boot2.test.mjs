// The second-stage boot blocks against the modelled flash: the quad block
// boots a flash that has QE clear (and writes it once) or set (and writes
// nothing); wrong blocks are refused with the first read that fails.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { bootClock, findImage, BootError } from '../lib/index.mjs';
import { assembleBoot2, sealBoot2, withBootBlock } from '../probe/boot2.mjs';

let bin;
before(() => {
  bin = readFileSync(findImage().replace(/\.elf$/, '.bin'));
});

const boot = (block, flash = {}, opts = {}) => bootClock({ image: block ? withBootBlock(bin, block) : bin, flash, ...opts });

test('the image carries the quad block and boots a flash with QE clear: one status write, then reads at 65 MHz', () => {
  const board = boot(null, { qe: false });
  assert.equal(board.flash.statusWrites.length, 1);
  assert.deepEqual(board.flash.statusWrites[0].bytes, [0x00, 0x02], 'SR1 kept, SR2 with QE');
  assert.equal(board.flash.qe, true);
  assert.equal(board.flash.continuous, true);
  assert.ok(board.timeMs >= 10 && board.timeMs < 11, `handed over at ${board.timeMs} ms, after tW`);
  assert.match(board.ssi.describe(), /SPI_FRF quad, TMOD 3, DFS_32 31, SCKDV 2, XIP_CMD 0xa0, INST_L 0, ADDR_L 32, WAIT_CYCLES 4, TRANS_TYPE 2, RX_SAMPLE_DLY 1/);
  board.waitForConsole(/DEV_Module_Init OK/, 1000);
  assert.deepEqual(board.ssi.faults, []);
});

test('a flash that has QE already is not written', () => {
  const board = boot(null, { qe: true });
  assert.equal(board.flash.statusWrites.length, 0);
  assert.ok(board.timeMs < 0.1, `handed over at ${board.timeMs} ms`);
  board.waitForConsole(/DEV_Module_Init OK/, 1000);
});

test('the serial block still boots, at 32.5 MHz with 03h', () => {
  const board = boot(assembleBoot2('serial'));
  assert.equal(board.flash.statusWrites.length, 0);
  assert.match(board.ssi.describe(), /SPI_FRF standard, TMOD 3, DFS_32 31, SCKDV 4, XIP_CMD 0x03, INST_L 8/);
  board.waitForConsole(/DEV_Module_Init OK/, 1000);
});

test('the misses are emulated time: start-up takes longer by the stalls the core waited', () => {
  const charged = boot(null, { qe: true });
  const free = boot(null, { qe: true, chargeStalls: false });
  charged.waitForConsole(/DEV_Module_Init OK/, 1000);
  free.waitForConsole(/DEV_Module_Init OK/, 1000);
  const lateUs = charged.lines[0].timeUs - free.lines[0].timeUs;
  assert.ok(charged.xip.misses > 100, `${charged.xip.misses} misses`);
  // Start-up runs at 125 MHz (the boot block), then 12 MHz from the crystal, then 130 MHz:
  // the stalls' cycles take between 1/130 and 1/12 us each.
  const fastest = charged.stallCycles / 130, slowest = charged.stallCycles / 12;
  assert.ok(lateUs >= fastest && lateUs <= slowest,
    `line ${lateUs.toFixed(1)} us later; ${charged.stallCycles} stall cycles are ${fastest.toFixed(1)}-${slowest.toFixed(1)} us`);
});

test('wrong blocks are refused with the first read that fails', () => {
  // The serial block as it was first written: XIP_CMD 03h with INST_L 0.
  const serial = assembleBoot2('serial');
  const good = 0x03000218, old = 0x03000020;
  const at = serial.indexOf(Buffer.from(new Uint32Array([good]).buffer));
  assert.ok(at > 0, 'the SPI_CTRLR0 literal in the serial block');
  const oldSerial = Buffer.from(serial.subarray(0, 252));
  oldSerial.writeUInt32LE(old, at);

  const cases = [
    { name: 'serial 03h with INST_L 0', block: sealBoot2(oldSerial), re: /0x10000100: .*command 0x00 is not one this flash model knows/ },
    { name: 'three dummy clocks', block: assembleBoot2('quad', { WAIT_CYCLES: 3 }), re: /read-back failed at 0x10000100.*data began 1 SCK after the SSI's data phase \(3 wait cycles/ },
    { name: 'five dummy clocks', block: assembleBoot2('quad', { WAIT_CYCLES: 5 }), re: /read-back failed at 0x10000100.*data began 1 SCK before the SSI's data phase \(5 wait cycles/ },
    { name: 'no QE step on a flash with QE clear', block: assembleBoot2('quad', { SET_QE: 0 }), re: /0x10000100.*command 0xeb ignored: QE \(status register 2 bit 1\) is clear/ },
  ];
  for (const k of cases) {
    assert.throws(() => boot(k.block, { qe: false }), (e) => e instanceof BootError && k.re.test(e.message), k.name);
  }
  // A sample point too early shows only at speed: the block runs on the ring
  // oscillator (SCK 3.25 MHz), the reads fail once the PLL gives 65 MHz.
  const early = boot(assembleBoot2('quad', { RX_SAMPLE_DELAY: 0 }), { qe: false }, { ringOscillator: true });
  early.runMs(500);
  assert.equal(early.halted?.reason, 'flash', 'no receive delay at 65 MHz');
  assert.match(early.halted.text, /data sampled .* ns after SCK falls/);
  // Without the QE step the block boots a flash that has QE already.
  boot(assembleBoot2('quad', { SET_QE: 0 }), { qe: true }).waitForConsole(/DEV_Module_Init OK/, 1000);

  const badCrc = Buffer.from(assembleBoot2('quad'));
  badCrc[252] ^= 1;
  assert.throws(() => boot(badCrc), (e) => e instanceof BootError && /CRC mismatch/.test(e.message));
});

// Flash parts write QE differently; the quad block reads SR2 back after each
// write and, when QE will not set, boots with serial reads and says so.
test('each way a flash takes QE: quad where it sets, serial reads and a console line where it does not', () => {
  const cases = [
    // writes: the status writes the flash carried out; sent31h: whether the block tried 31h
    { qeWrite: 'both', quad: true, writes: [0x01], sent31h: false },
    { qeWrite: '01h', quad: true, writes: [0x01], sent31h: false },
    { qeWrite: '31h', quad: true, writes: [0x01, 0x31], sent31h: true },
    { qeWrite: 'none', quad: false, writes: [0x01], sent31h: true },
  ];
  const SERIAL_LINE = /Flash quad mode refused \(QE would not set\): serial reads/;
  for (const c of cases) {
    const board = boot(null, { qe: false, qeWrite: c.qeWrite });
    const what = `QE written with ${c.qeWrite}`;
    assert.deepEqual(board.flash.statusWrites.map((w) => w.command), c.writes, what);
    assert.equal(board.flash.commands.has(0x31), c.sent31h, what);
    assert.equal(board.flash.qe, c.quad, what);
    assert.match(board.ssi.describe(), c.quad ? /SPI_FRF quad/ : /SPI_FRF standard, TMOD 3, DFS_32 31, SCKDV 4, XIP_CMD 0x03, INST_L 8.*RX_SAMPLE_DLY 1/, what);
    board.waitForConsole(/DEV_Module_Init OK/, 1000);
    assert.equal(SERIAL_LINE.test(board.console), !c.quad, `${what}: ${JSON.stringify(board.console)}`);
    assert.deepEqual(board.ssi.faults, [], what);
  }
});

// The boot ROM hands over with the SSI in 8-bit transmit/receive and XIP
// not set up, on the ring oscillator: a block that reads flash through XIP
// before setting the SSI up is refused with the address it read.
test('the ROM hand-over: the block runs on the ring oscillator, and an XIP read before the SSI is set up is refused', () => {
  const board = boot(null, { qe: true }, { ringOscillator: true });
  assert.equal(board.clkSys, 6.5e6, 'clk_sys on the ring oscillator at the hand-over');
  assert.ok(board.timeMs < 0.5, `handed over at ${board.timeMs} ms`);
  // ldr r0, [pc, #4]; ldr r0, [r0]; b .; nop; .word 0x10000100
  const early = Buffer.from([0x01, 0x48, 0x00, 0x68, 0xfe, 0xe7, 0x00, 0xbf, 0x00, 0x01, 0x00, 0x10]);
  assert.throws(() => boot(sealBoot2(early)), (e) => e instanceof BootError &&
    /read-back failed at 0x10000100.*XIP is not set up: the SSI is in 8-bit transmit\/receive/.test(e.message));
});
