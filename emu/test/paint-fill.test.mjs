// The frame clear as the chip runs it: on the Cortex-M0+ the word fill is a
// store-multiple loop of its own (the host build runs the plain C), and the
// pages only ever clear one whole white frame. Here the image's own
// Paint_NewImage / Paint_SetScale / Paint_Clear are called on the emulated
// core, before start-up runs, on buffers of many sizes and alignments with
// guard bytes around them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage } from '../lib/index.mjs';
import { symbolAddress } from './clock-glyphs.mjs';

const BUFFER = 0x20010000;
const RETURN = 0x20030000; // a BKPT to come back to
const STACK_TOP = 0x20042000;
const GUARD = 0xa5;
const GUARD_BYTES = 64;

function firmware() {
  const image = findImage();
  const board = bootClock({ image }); // stopped on the reset handler: nothing has run
  const rp = board.rp2040;
  rp.writeUint16(RETURN, 0xbe00); // bkpt #0
  const address = (name) => {
    const a = symbolAddress(image, name);
    assert.ok(a, `symbol ${name}`);
    return a;
  };
  const fn = {
    newImage: address('_Z14Paint_NewImagePhtttt'),
    setScale: address('_Z14Paint_SetScalet'),
    clear: address('_Z11Paint_Cleart'),
  };
  // Calls a function with the AAPCS: four arguments in r0-r3, the rest on
  // the stack; it returns to the BKPT.
  const call = (at, ...args) => {
    const core = rp.core;
    const sp = STACK_TOP - 64;
    args.slice(4).forEach((v, i) => rp.writeUint32(sp + 4 * i, v));
    for (let i = 0; i < 4; i++) core.registers[i] = args[i] ?? 0;
    core.SP = sp;
    core.LR = RETURN | 1;
    core.PC = at & ~1;
    board.halted = null;
    board.runUntil(() => board.halted !== null, 50);
    assert.equal(board.halted?.reason, 'bkpt', `returned from 0x${at.toString(16)}: ${JSON.stringify(board.halted)}`);
    board.halted = null;
  };
  return { rp, fn, call };
}

test('the clear on the chip fills exactly the image, whatever its size and alignment', () => {
  const { rp, fn, call } = firmware();
  const cases = [];
  for (const offset of [0, 1, 2, 3]) {
    for (const width of [1, 2, 7, 13, 14, 15, 27, 28, 29, 55, 56, 57, 111, 112, 113, 135]) cases.push({ offset, width, height: 1, scale: 65 });
    cases.push({ offset, width: 135, height: 240, scale: 65 });
    for (const width of [8, 120, 233, 448, 449]) cases.push({ offset, width, height: 1, scale: 2 });
  }
  for (const c of cases) {
    const base = BUFFER + c.offset;
    const rowBytes = c.scale === 65 ? c.width * 2 : Math.ceil(c.width / 8);
    const total = rowBytes * c.height;
    for (let i = -GUARD_BYTES; i < total + GUARD_BYTES; i++) rp.writeUint8(base + i, GUARD);
    const color = c.scale === 65 ? 0x1234 : 0x00ff;
    call(fn.newImage, base, c.width, c.height, 0, 0);
    call(fn.setScale, c.scale);
    call(fn.clear, color);
    const what = `${c.width} x ${c.height}, format ${c.scale}, buffer at +${c.offset}`;
    for (let i = -GUARD_BYTES; i < total + GUARD_BYTES; i++) {
      const want = i < 0 || i >= total ? GUARD : c.scale === 65 ? (i % 2 ? 0x34 : 0x12) : 0xff;
      const got = rp.readUint8(base + i);
      if (got !== want) assert.fail(`${what}: byte ${i} of ${total} is 0x${got.toString(16)}, not 0x${want.toString(16)}`);
    }
  }
});
