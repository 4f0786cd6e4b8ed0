// The image's own DEV_SPI_Write_nByte called on the emulated core right
// after board start-up, on buffers of many lengths and alignments: the
// bytes leave in memory order, pairs from an even address as 16-bit frames
// and any byte before or after them as an 8-bit frame, and every call
// returns with the port idle in 8-bit frames and the DMA channel stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage } from '../lib/index.mjs';
import { symbolAddress } from './clock-glyphs.mjs';

const BUFFER = 0x20020000;
const RETURN = 0x20030000; // a BKPT to come back to
const CALL_STACK = 0x20038000;
const SPI1 = 0x40040000, SSPCR0 = 0x00, SSPSR = 0x0c;
const SR_TFE = 1 << 0, SR_BSY = 1 << 4;
const DMA_CH0_CTRL = 0x5000000c, DMA_BUSY = 1 << 24;

test('DEV_SPI_Write_nByte: memory order on the wire, 16-bit frames for the pairs, 8-bit for what cannot pair', () => {
  const image = findImage();
  const board = bootClock({ image });
  board.waitForConsole(/DEV_Module_Init OK/, 200);
  const rp = board.rp2040;
  rp.writeUint16(RETURN, 0xbe00); // bkpt #0
  const writeN = symbolAddress(image, '_Z19DEV_SPI_Write_nBytePKhm');
  assert.ok(writeN, 'DEV_SPI_Write_nByte in the image');
  const call = (at, ...args) => {
    const core = rp.core;
    for (let i = 0; i < 4; i++) core.registers[i] = args[i] ?? 0;
    core.SP = CALL_STACK;
    core.LR = RETURN | 1;
    core.PC = at & ~1;
    core.waiting = false;
    board.halted = null;
    board.runUntil(() => board.halted !== null, 50);
    assert.equal(board.halted?.reason, 'bkpt', `returned: ${JSON.stringify(board.halted)}`);
    board.halted = null;
  };
  const frames = [];
  board.onSpiByte((e) => {
    if (e.frameStart) frames.push([e.byte]);
    else frames.at(-1).push(e.byte);
  });

  const cases = [];
  for (const offset of [0, 1, 2, 3]) for (const len of [0, 1, 2, 3, 4, 17, 64, 270, 301]) cases.push({ offset, len });
  for (const c of cases) {
    const at = BUFFER + c.offset;
    const bytes = Array.from({ length: c.len }, (_, i) => (i * 37 + c.offset * 11 + c.len) & 0xff);
    bytes.forEach((b, i) => rp.writeUint8(at + i, b));
    frames.length = 0;
    call(writeN, at, c.len);
    board.runMs(0.05); // nothing may follow the return
    const what = `${c.len} bytes from +${c.offset}`;
    assert.deepEqual(frames.flat(), bytes, `${what}: the bytes in memory order`);
    const head = c.len > 0 && c.offset % 2 === 1 ? 1 : 0;
    const pairs = Math.floor((c.len - head) / 2);
    const tail = c.len - head - 2 * pairs;
    const want = [...Array(head).fill(1), ...Array(pairs).fill(2), ...Array(tail).fill(1)];
    assert.deepEqual(frames.map((f) => f.length), want, `${what}: bytes per SPI frame`);
    assert.equal(rp.readUint32(SPI1 + SSPCR0) & 0xff, 0x07, `${what}: back to 8-bit frames, mode 0`);
    const sr = rp.readUint32(SPI1 + SSPSR);
    assert.ok(sr & SR_TFE && !(sr & SR_BSY), `${what}: the port idle (SSPSR 0x${sr.toString(16)})`);
    assert.equal(rp.readUint32(DMA_CH0_CTRL) & DMA_BUSY, 0, `${what}: the channel stopped`);
  }
  assert.deepEqual(board.spiStats.formatFaults.slice(0, 3), [], 'the frame size changed only with the port disabled');
});
