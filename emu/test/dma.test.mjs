// The DMA model on its own: a bare rp2040js chip, a channel feeding SPI1's
// data register from SRAM, the PL022 paced at 24 MHz, the clock run by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RP2040 } from 'rp2040js';
import { installDma, DREQ_TO_WRITE_CYCLES, UNPACED_TRANSFER_CYCLES, TREQ_PERMANENT } from '../lib/chip/dma.mjs';
import { paceFrames, frameNs } from '../lib/chip/pl022.mjs';

const SRAM = 0x20000000;
const SPI1_DR = 0x40040008;
const DMA = 0x50000000;
const CH_READ = 0x00, CH_WRITE = 0x04, CH_COUNT = 0x08, CH_CTRL_TRIG = 0x0c;
const INTR = 0x400;
const CTRL_EN = 1, INCR_READ = 1 << 4, INCR_WRITE = 1 << 5, BUSY = 1 << 24;
const SIZE_8 = 0 << 2, SIZE_32 = 2 << 2;
const DREQ_SPI1_TX = 18;
const SSPCR0 = 0x00, SSPCR1 = 0x04, SSPCPSR = 0x10, SSPDMACR = 0x24;
const TXDMAE = 1 << 1;

function board({ txdmae }) {
  const rp = new RP2040();
  rp.clkSys = 130e6;
  rp.clkPeri = 48e6;
  installDma(rp);
  const spi = rp.spi[1];
  spi.writeUint32(SSPCPSR, 2);
  spi.writeUint32(SSPCR0, 0x07); // 8-bit mode 0, 24 MHz
  spi.writeUint32(SSPCR1, 2);
  spi.writeUint32(SSPDMACR, txdmae ? TXDMAE : 0);
  const wire = [];
  const writes = [];
  paceFrames(rp, spi, { onEnd: (v) => wire.push({ byte: v, nanos: rp.clock.nanos }) });
  const write = spi.writeUint32.bind(spi);
  spi.writeUint32 = (offset, value) => {
    if (offset === 0x08) writes.push(rp.clock.nanos);
    write(offset, value);
  };
  return { rp, spi, wire, writes };
}

function startToSpi(rp, bytes) {
  bytes.forEach((b, i) => rp.writeUint8(SRAM + i, b));
  rp.writeUint32(DMA + CH_READ, SRAM);
  rp.writeUint32(DMA + CH_WRITE, SPI1_DR);
  rp.writeUint32(DMA + CH_COUNT, bytes.length);
  rp.writeUint32(DMA + CH_CTRL_TRIG, CTRL_EN | SIZE_8 | INCR_READ | (DREQ_SPI1_TX << 15));
}

const cycleNs = 1e9 / 130e6;
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} ns, expected ${b} ns`);

test('without TXDMAE the PL022 asks for nothing: the channel waits for ever, as on the chip', () => {
  const { rp, wire } = board({ txdmae: false });
  startToSpi(rp, [1, 2, 3]);
  rp.clock.tick(1e6);
  assert.deepEqual(wire, []);
  assert.ok(rp.readUint32(DMA + CH_CTRL_TRIG) & BUSY, 'still busy');
  assert.equal(rp.readUint32(DMA + INTR), 0);
});

test('TXDMAE set later releases the waiting channel', () => {
  const { rp, spi, wire } = board({ txdmae: false });
  startToSpi(rp, [7, 8]);
  rp.clock.tick(1e5);
  spi.writeUint32(SSPDMACR, TXDMAE);
  rp.clock.tick(1e5);
  assert.deepEqual(wire.map((w) => w.byte), [7, 8]);
});

test('paced by the transmit request: every byte in order, each write a few cycles after its request', () => {
  const { rp, spi, wire, writes } = board({ txdmae: true });
  const bytes = Array.from({ length: 40 }, (_, i) => (i * 37 + 5) & 0xff);
  startToSpi(rp, bytes);
  rp.clock.tick(1e6);
  assert.deepEqual(wire.map((w) => w.byte), bytes);
  // The empty FIFO asks at once; each write lands DREQ_TO_WRITE_CYCLES later
  // and the request is looked at again only then.
  near(writes[0], DREQ_TO_WRITE_CYCLES * cycleNs, 'first write');
  near(writes[1] - writes[0], DREQ_TO_WRITE_CYCLES * cycleNs, 'second write');
  // Once the FIFO is full, each byte leaving it makes room for one write.
  const byteNs = frameNs(spi);
  near(writes[20] - wire[11].nanos, DREQ_TO_WRITE_CYCLES * cycleNs, 'write after a byte left');
  for (let i = 1; i < wire.length; i++) near(wire[i].nanos - wire[i - 1].nanos, byteNs, `byte ${i}`);
  assert.equal(rp.readUint32(DMA + CH_CTRL_TRIG) & BUSY, 0, 'done');
  assert.equal(rp.readUint32(DMA + INTR), 1, 'completion flag of channel 0');
});

test('an unpaced copy takes one cycle a transfer, not no time', () => {
  const { rp } = board({ txdmae: true });
  const words = 1000;
  for (let i = 0; i < words; i++) rp.writeUint32(SRAM + 4 * i, 0x01010101 * (i & 0xff));
  rp.writeUint32(DMA + CH_READ, SRAM);
  rp.writeUint32(DMA + CH_WRITE, SRAM + 0x10000);
  rp.writeUint32(DMA + CH_COUNT, words);
  rp.writeUint32(DMA + CH_CTRL_TRIG, CTRL_EN | SIZE_32 | INCR_READ | INCR_WRITE | (TREQ_PERMANENT << 15));
  rp.clock.tick((words - 10) * UNPACED_TRANSFER_CYCLES * cycleNs);
  assert.ok(rp.readUint32(DMA + CH_CTRL_TRIG) & BUSY, 'still copying');
  rp.clock.tick(20 * cycleNs);
  assert.equal(rp.readUint32(DMA + CH_CTRL_TRIG) & BUSY, 0);
  assert.equal(rp.readUint32(SRAM + 0x10000 + 4 * 999), 0x01010101 * (999 & 0xff));
});
