import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ST7789Panel, MEM_COLS } from '../lib/st7789.mjs';

function send(panel, cmd, params = []) {
  panel.receive(cmd, false);
  for (const b of params) panel.receive(b, true);
}
const words = (...ws) => ws.flatMap((w) => [w >> 8, w & 0xff]);
const pixels = (...vs) => vs.flatMap((v) => [v >> 8, v & 0xff]);

function fresh(fill = 0) {
  const p = new ST7789Panel(0, { powerOnFill: fill });
  send(p, 0x3a, [0x05]);
  return p;
}

test('pixels fill the window column first and wrap inside it', () => {
  const p = fresh();
  send(p, 0x2a, words(10, 12)); // 3 columns
  send(p, 0x2b, words(20, 21)); // 2 rows
  send(p, 0x2c, pixels(1, 2, 3, 4, 5, 6, 7, 8));
  const at = (c, r) => p.memoryAt(c, r);
  assert.deepEqual([at(10, 20), at(11, 20), at(12, 20), at(10, 21), at(11, 21), at(12, 21)], [7, 8, 3, 4, 5, 6]);
  assert.equal(at(13, 20), 0, 'nothing outside the window');
  assert.equal(at(10, 22), 0);
  assert.equal(p.ramBytes, 16);
  assert.equal(p.ramWriteLog.at(-1).bytes, 16);
});

test('a new RAMWR restarts at the window start; a partial pixel is dropped by a command', () => {
  const p = fresh();
  send(p, 0x2a, words(0, 1));
  send(p, 0x2b, words(0, 0));
  send(p, 0x2c, [...pixels(0x1111), 0xab]);
  send(p, 0x2c, pixels(0x2222));
  assert.equal(p.memoryAt(0, 0), 0x2222);
  assert.equal(p.memoryAt(1, 0), 0);
});

test('window registers take effect only with all four parameter bytes', () => {
  const p = fresh();
  send(p, 0x2a, words(5, 6));
  send(p, 0x2a, [0, 100]); // incomplete: ignored
  send(p, 0x2b, words(0, 0));
  assert.deepEqual(p.window, { xs: 5, xe: 6, ys: 0, ye: 0 });
});

// The driver's two set-ups: portrait 0x00 at (52, 40), landscape 0x70 at (40, 53).
const mappings = [
  { name: 'portrait 0x00', madctl: 0x00, cols: [52, 186], rows: [40, 279],
    // written (x, y) inside the frame -> visible portrait (x, y)
    cases: [[0, 0, 0, 0], [134, 0, 134, 0], [0, 239, 0, 239], [7, 9, 7, 9]] },
  { name: 'landscape 0x70', madctl: 0x70, cols: [40, 279], rows: [53, 187],
    // a 240 x 135 landscape frame lands rotated on the portrait glass
    cases: [[0, 0, 134, 0], [239, 0, 134, 239], [0, 134, 0, 0], [10, 20, 114, 10]] },
];
for (const m of mappings) {
  test(`MADCTL ${m.name}: the full-panel window covers the visible area exactly`, () => {
    const p = fresh(0x1234);
    send(p, 0x36, [m.madctl]);
    send(p, 0x2a, words(...m.cols));
    send(p, 0x2b, words(...m.rows));
    const w = m.cols[1] - m.cols[0] + 1, h = m.rows[1] - m.rows[0] + 1;
    const data = [];
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) data.push(0x8000 | (y << 8) | x);
    send(p, 0x2c, pixels(...data));
    for (const [fx, fy, vx, vy] of m.cases) {
      assert.equal(p.pixel(vx, vy), 0x8000 | (fy << 8) | fx, `frame (${fx}, ${fy}) -> visible (${vx}, ${vy})`);
    }
    assert.equal(p.histogram().get(0x1234), undefined, 'every visible pixel was written');
  });
}

test('hardware reset returns to the power-on state but keeps the memory', () => {
  const p = fresh();
  send(p, 0x11); send(p, 0x21); send(p, 0x29);
  send(p, 0x2a, words(52, 52)); send(p, 0x2b, words(40, 40)); send(p, 0x2c, pixels(0xf800));
  send(p, 0x36, [0x70]);
  assert.equal(p.showing, true);
  p.setReset(true);
  send(p, 0x29); // ignored while held in reset
  p.setReset(false);
  assert.deepEqual([p.sleeping, p.displayOn, p.inverted, p.madctl], [true, false, false, 0]);
  assert.equal(p.pixel(0, 0), 0xf800);
  assert.equal(p.resetCount, 1);
});

test('what the glass shows: black until awake, stored colour with INVON, inverse without', () => {
  const p = fresh();
  send(p, 0x2a, words(52, 53)); send(p, 0x2b, words(40, 40)); send(p, 0x2c, pixels(0xffff, 0x0518));
  assert.equal(p.shownRgb565(0, 0), 0x0000, 'sleeping');
  send(p, 0x11); send(p, 0x29);
  assert.equal(p.shownRgb565(0, 0), 0x0000, 'INVOFF: stored white looks black on this glass');
  send(p, 0x21);
  assert.equal(p.shownRgb565(0, 0), 0xffff);
  assert.equal(p.shownRgb565(1, 0), 0x0518);
  assert.equal(p.pixel(1, 0), 0x0518, 'the accessor gives the stored value');
});

test('the command log keeps each command with its parameters in order', () => {
  const p = fresh();
  p.clearLog();
  send(p, 0xb2, [0x0c, 0x0c, 0x00, 0x33, 0x33]);
  send(p, 0x21);
  send(p, 0x2c, pixels(1, 2));
  assert.deepEqual(p.commands.map((c) => [c.cmd, c.params]), [[0xb2, [0x0c, 0x0c, 0, 0x33, 0x33]], [0x21, []], [0x2c, []]]);
  assert.equal(p.dataBytes, 1 + 5 + 4);
});

test('18-bit pixels (COLMOD 0x66) take three bytes each', () => {
  const p = new ST7789Panel(0, { powerOnFill: 0 });
  send(p, 0x2a, words(0, 0)); send(p, 0x2b, words(0, 0));
  send(p, 0x2c, [0xfc, 0x00, 0xfc]);
  assert.equal(p.memoryAt(0, 0), 0xf81f);
  assert.equal(MEM_COLS, 240);
});
