// The PL022's frame timing on its own: a bare rp2040js chip, SPI1 set up by
// register writes, frames pushed into the FIFO and the clock run by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RP2040 } from 'rp2040js';
import { paceFrames, frameSck, frameNs, wireFloorUs, frameFloorUs, watchFrameFormat, MODE0_FRAME_GAP_SCK } from '../lib/chip/pl022.mjs';

const SSPCR0 = 0x00, SSPCR1 = 0x04, SSPDR = 0x08, SSPSR = 0x0c, SSPCPSR = 0x10;
const SR_BSY = 1 << 4;
const SCR = 0; // with CPSDVSR 2: clk_peri / 2 = 24 MHz

function spiAt24MHz(cr0) {
  const rp = new RP2040();
  rp.clkPeri = 48e6;
  const spi = rp.spi[1];
  spi.writeUint32(SSPCPSR, 2);
  spi.writeUint32(SSPCR0, cr0 | (SCR << 8));
  spi.writeUint32(SSPCR1, 2); // SSE, master
  return { rp, spi };
}

test('frame length by format: the mode-0 gap follows every Motorola SPH = 0 frame', () => {
  const cases = [
    { name: '8-bit mode 0', cr0: 0x07, sck: 8 + MODE0_FRAME_GAP_SCK },
    { name: '8-bit mode 3 (SPO = SPH = 1)', cr0: 0xc7, sck: 8 },
    { name: '8-bit mode 1 (SPH = 1)', cr0: 0x87, sck: 8 },
    { name: '8-bit mode 2 (SPO = 1, SPH = 0)', cr0: 0x47, sck: 8 + MODE0_FRAME_GAP_SCK },
    { name: '16-bit mode 0', cr0: 0x0f, sck: 16 + MODE0_FRAME_GAP_SCK },
    { name: '8-bit TI synchronous serial', cr0: 0x17, sck: 8 },
  ];
  for (const c of cases) {
    const { spi } = spiAt24MHz(c.cr0);
    assert.equal(frameSck(spi), c.sck, c.name);
    assert.ok(Math.abs(frameNs(spi) - (c.sck * 1e9) / 24e6) < 1e-9, c.name);
  }
  assert.equal(MODE0_FRAME_GAP_SCK, 2);
});

test('back-to-back mode-0 bytes end 10 SCK apart and BSY holds through the last gap', () => {
  const { rp, spi } = spiAt24MHz(0x07);
  const ends = [];
  paceFrames(rp, spi, { onEnd: (v) => ends.push({ v, ns: rp.clock.nanos }) });
  for (const b of [0xa1, 0xa2, 0xa3, 0xa4]) spi.writeUint32(SSPDR, b);
  const frame = (10 * 1e9) / 24e6;
  assert.ok(spi.readUint32(SSPSR) & SR_BSY, 'busy at once');
  rp.clock.tick(4 * frame - 1);
  assert.equal(ends.length, 3, 'three frames done just before four frame times');
  assert.ok(spi.readUint32(SSPSR) & SR_BSY, 'still busy in the last gap');
  rp.clock.tick(2);
  assert.deepEqual(ends.map((e) => e.v), [0xa1, 0xa2, 0xa3, 0xa4]);
  ends.forEach((e, i) => assert.ok(Math.abs(e.ns - (i + 1) * frame) < 1e-6, `byte ${i} at ${e.ns} ns`));
  assert.equal(spi.readUint32(SSPSR) & SR_BSY, 0, 'idle after the fourth frame');
  const bulkUs = wireFloorUs(4, 24e6, MODE0_FRAME_GAP_SCK);
  assert.ok(Math.abs(bulkUs * 1000 - 4 * frameNs(spi)) < 1e-6, 'the floor of n bytes is n frame times');
});

test('16-bit mode-0 frames pay the gap once per frame: two bytes in 18 SCK, not 20', () => {
  const { rp, spi } = spiAt24MHz(0x0f);
  const ends = [];
  paceFrames(rp, spi, { onEnd: (v) => ends.push({ v, ns: rp.clock.nanos }) });
  for (const h of [0xa1b2, 0xc3d4, 0xe5f6]) spi.writeUint32(SSPDR, h);
  const frame = (18 * 1e9) / 24e6;
  rp.clock.tick(3 * frame + 1);
  assert.deepEqual(ends.map((e) => e.v), [0xa1b2, 0xc3d4, 0xe5f6], 'all 16 bits of each frame');
  ends.forEach((e, i) => assert.ok(Math.abs(e.ns - (i + 1) * frame) < 1e-6, `frame ${i} at ${e.ns} ns`));
  assert.ok(Math.abs(frameFloorUs(6, 3, 24e6) * 1000 - 3 * frameNs(spi)) < 1e-6, 'the floor of n frames is n frame times');
  assert.ok(Math.abs(frameFloorUs(6, 6, 24e6) - wireFloorUs(6, 24e6, MODE0_FRAME_GAP_SCK)) < 1e-9, 'one frame a byte: the per-byte floor');
});

test('a frame format changed with the port enabled is a fault; with it disabled, or the divisor alone, is not', () => {
  const cases = [
    { name: 'data size, port disabled first', steps: (spi) => { spi.writeUint32(SSPCR1, 0); spi.writeUint32(SSPCR0, 0x0f); }, faults: 0 },
    { name: 'data size, port enabled and idle', steps: (spi) => spi.writeUint32(SSPCR0, 0x0f), faults: 1 },
    { name: 'data size, frames queued', steps: (spi) => { spi.writeUint32(SSPDR, 1); spi.writeUint32(SSPDR, 2); spi.writeUint32(SSPCR0, 0x0f); }, faults: 1, busy: true },
    { name: 'clock phase, port enabled', steps: (spi) => spi.writeUint32(SSPCR0, 0x87), faults: 1 },
    { name: 'the clock divisor alone, port enabled', steps: (spi) => spi.writeUint32(SSPCR0, 0x0307), faults: 0 },
    { name: 'the same value again', steps: (spi) => spi.writeUint32(SSPCR0, 0x07), faults: 0 },
  ];
  for (const c of cases) {
    const { rp, spi } = spiAt24MHz(0x07);
    paceFrames(rp, spi);
    const faults = [];
    watchFrameFormat(spi, (text) => faults.push(text));
    c.steps(spi);
    assert.equal(faults.length, c.faults, `${c.name}: ${faults.join('; ')}`);
    if (c.busy) assert.match(faults[0], /in the FIFO, one on the wire/, c.name);
  }
});
