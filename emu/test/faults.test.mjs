// End to end: a HardFault or a panic stops the clock with its console lines
// instead of letting it run wild, and the frame in flight stops with it.
// rp2040js never raises a HardFault itself, so the test takes the core into
// the exception as the chip would on a fault; the panic is called as code
// would call it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock } from '../lib/board.mjs';
import { findImage } from '../lib/image-path.mjs';
import { symbolAddress } from './clock-glyphs.mjs';

const EXC_HARDFAULT = 3;

// The two fatal stops, each taken in the middle of a frame: the core is
// woken from its sleep beside the DMA into the stop.
const STOPS = [
  {
    name: 'a HardFault prints where it happened and halts',
    enter(board) {
      board.rp2040.core.exceptionEntry(EXC_HARDFAULT);
      const report = board.waitForConsole(/\*\*\* HARDFAULT \*\*\* pc=0x([0-9A-Fa-f]{8}) lr=0x[0-9A-Fa-f]{8}/, 50);
      const pc = parseInt(report[1], 16);
      assert.ok(pc >= 0x10000000 && pc < 0x10200000, `stacked pc 0x${pc.toString(16)} lies in the image`);
    },
  },
  {
    name: 'a panic prints its message and halts',
    enter(board, image) {
      const rp = board.rp2040;
      const text = 0x20030000;
      [...'stop in a frame\0'].forEach((c, i) => rp.writeUint8(text + i, c.charCodeAt(0)));
      const core = rp.core;
      core.registers[0] = text;
      core.SP = 0x20038000;
      core.LR = 0x20030101; // never returned to
      core.PC = symbolAddress(image, '_Z5panicPKcz') & ~1;
      board.waitForConsole(/stop in a frame/, 50);
    },
  },
];

for (const stop of STOPS) {
  test(stop.name, () => {
    const image = findImage();
    const board = bootClock({ image });
    board.waitForConsole(/humidity:/, 3000);
    let spiBytes = 0;
    board.onSpiByte(() => { spiBytes += 1; });
    assert.ok(board.runUntil(() => spiBytes > 1000, 500), 'the time page is being drawn');

    // A fault comes from an instruction the core executes: most of a page the
    // core sleeps while the DMA sends the frame, so wake it into the fault.
    board.rp2040.core.waiting = false;
    stop.enter(board, image);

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
}
