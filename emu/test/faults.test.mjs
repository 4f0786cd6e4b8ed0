// End to end: a HardFault stops the clock with one console line instead of
// letting it run wild. rp2040js never raises a HardFault itself, so the test
// takes the core into the exception as the chip would on a fault.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock } from '../lib/board.mjs';
import { findImage } from '../lib/image-path.mjs';

const EXC_HARDFAULT = 3;

test('a HardFault prints where it happened and halts', () => {
  const board = bootClock({ image: findImage() });
  board.waitForConsole(/humidity:/, 3000);
  let spiBytes = 0;
  board.onSpiByte(() => { spiBytes += 1; });
  assert.ok(board.runUntil(() => spiBytes > 1000, 500), 'the time page is being drawn');

  // A fault comes from an instruction the core executes: most of a page the
  // core sleeps while the DMA sends the frame, so wake it into the fault.
  board.rp2040.core.waiting = false;
  board.rp2040.core.exceptionEntry(EXC_HARDFAULT);
  const report = board.waitForConsole(/\*\*\* HARDFAULT \*\*\* pc=0x([0-9A-Fa-f]{8}) lr=0x[0-9A-Fa-f]{8}/, 50);
  const pc = parseInt(report[1], 16);
  assert.ok(pc >= 0x10000000 && pc < 0x10200000, `stacked pc 0x${pc.toString(16)} lies in the image`);

  // Halted for good: no more panel traffic, no more console, keys ignored.
  const lines = board.lines.length;
  const bytes = spiBytes;
  board.holdKey(17, 20);
  board.runMs(300);
  assert.equal(spiBytes, bytes, 'no panel traffic after the report');
  assert.equal(board.lines.length, lines, 'no console line after the report');
  assert.equal(board.halted, null, 'the firmware halted itself; the emulator saw no error');
  // The frame in flight was cut short: its channel stopped, and the port
  // went idle once its FIFO had drained.
  const rp = board.rp2040;
  assert.equal(rp.readUint32(0x5000000c) & (1 << 24), 0, 'DMA channel 0 stopped');
  const sr = rp.readUint32(0x4004000c);
  assert.ok(sr & 1 && !(sr & (1 << 4)), `SPI1 idle (SSPSR 0x${sr.toString(16)})`);
});
