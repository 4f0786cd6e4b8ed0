// Frames by DMA on the emulated board: a key held in the middle of a frame
// neither tears it nor lets the loop go on, and the run loop's bulk advance
// while the core sleeps gives exactly what step-by-step running gives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { referenceFrame, W, H } from './clock-glyphs.mjs';

const RAMWR = 0x2c;
const FRAME_BYTES = 64800;
const START = { year: 2022, month: 12, day: 3, hour: 18, minute: 2, second: 14, weekday: 6 };

/** The frame a panel took, as pixels, or null when it is not a whole frame. */
function framePixels(bytes) {
  if (bytes.length !== FRAME_BYTES) return null;
  const px = new Uint16Array(W * H);
  for (let i = 0; i < px.length; i++) px[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  return px;
}

function referenceDigit(pixels, label) {
  for (let d = 0; d <= 9; d++) {
    const ref = referenceFrame(d, label);
    if (ref.every((v, i) => v === pixels[i])) return d;
  }
  return -1;
}

// Panel 3 (tens of minutes) frame by frame; a key goes down 30,000 bytes
// into one of its frames and is held for `holdMs`.
function holdDuringFrame(board, key, holdMs) {
  const PANEL = 3;
  let current = null;
  const frames = [];
  let pressedAtUs = null;
  let releasedAtUs = null;
  const bytesWhileHeld = [];
  const off = board.onSpiByte((e) => {
    if (pressedAtUs !== null && releasedAtUs === null) bytesWhileHeld.push(e);
    if (e.panel !== PANEL) return;
    if (!e.dc) {
      if (current) frames.push(current);
      current = e.byte === RAMWR ? { bytes: [], startUs: e.endUs } : null;
      return;
    }
    if (current) current.bytes.push(e.byte);
    if (current && current.bytes.length === 30000 && pressedAtUs === null) {
      board.press(key);
      pressedAtUs = e.endUs;
    }
  });
  assert.ok(board.runUntil(() => pressedAtUs !== null, 1000), 'a frame of panel 3 reached 30,000 bytes');
  board.runMs(holdMs);
  board.release(key);
  releasedAtUs = board.timeUs;
  board.runMs(400);
  off();
  if (current) frames.push(current);
  const held = frames.find((f) => f.startUs < pressedAtUs && pressedAtUs < f.startUs + 40000);
  return { held, frames, bytesWhileHeld, releasedAtUs };
}

test('a key held in the middle of a frame: the frame arrives whole, and the loop stands still until the release', () => {
  const board = bootClock({ image: findImage() });
  board.waitForConsole(/humidity:/, 3000);
  board.ds3231.setTime(START); // after start-up, which writes the build time
  assert.ok(board.runUntil((b) => b.panels[5].ramWrites >= 3, 2000), 'the time page is running');

  // Held longer than the rest of the frame takes on the wire (about 14 ms),
  // and shorter: the frame must not end early either way.
  const cases = [
    { key: KEYS.left, holdMs: 30, digitHeld: 0, digitAfter: 1 }, // time page, then the date page: tens of the month
    { key: KEYS.right, holdMs: 3, digitHeld: 1, digitAfter: 0 }, // back to the time page: tens of the minutes
  ];
  for (const c of cases) {
    const { held, frames, bytesWhileHeld, releasedAtUs } = holdDuringFrame(board, c.key, c.holdMs);
    const what = `held ${c.holdMs} ms`;
    assert.ok(held, `${what}: the frame the key came down in`);
    const pixels = framePixels(held.bytes);
    assert.ok(pixels, `${what}: a whole frame, not ${held.bytes.length} bytes`);
    assert.equal(referenceDigit(pixels, null), c.digitHeld, `${what}: byte for byte the frame of the digit it was drawn for`);
    // While the key was down the bus carried only that frame's bytes: no
    // display-on, no window, no other panel.
    assert.ok(bytesWhileHeld.length > 0);
    for (const e of bytesWhileHeld) {
      assert.ok(e.panel === 3 && e.dc, `${what}: only the frame's own bytes during the hold, got ${JSON.stringify(e)}`);
    }
    if (c.holdMs > 20) assert.equal(bytesWhileHeld.length, FRAME_BYTES - 30000, `${what}: the rest of the frame`);
    // The release acts once the page in progress has ended.
    const after = frames.filter((f) => f.startUs > releasedAtUs);
    assert.ok(after.length >= 1, `${what}: the loop goes on after the release`);
    for (const f of after) assert.equal(f.bytes.length, FRAME_BYTES, `${what}: whole frames after the release`);
    assert.equal(referenceDigit(framePixels(after.at(-1).bytes), null), c.digitAfter, `${what}: the page the key brings`);
  }
  board.i2c.assertNoOverlap();
});

// ------------------------------------------------------------ both ways
function fnv(hash, value) {
  hash ^= value >>> 0;
  return Math.imul(hash, 16777619) >>> 0;
}

function scenario({ bulkSleep }) {
  const board = bootClock({ image: findImage(), ds3231: { time: START }, bulkSleep });
  let spiHash = 2166136261;
  let spiBytes = 0;
  board.onSpiByte((e) => {
    spiBytes++;
    for (const v of [e.byte, e.code, e.dc ? 1 : 0, e.cycle, e.timeUs * 1000, e.endCycle, e.endUs * 1000]) {
      spiHash = fnv(spiHash, Math.round(v));
    }
  });
  board.scheduleKey(KEYS.left, 700.3, 25); // lands in the middle of a frame
  board.runMs(1000);
  board.holdKey(KEYS.mode, 20);
  board.runMs(1300);
  board.press(KEYS.right);
  board.runMs(0.7);
  board.release(KEYS.right);
  board.runUntil((b) => b.panels[0].ramWrites > 40, 600);
  return {
    console: board.console, lines: board.lines,
    panels: board.panels.map((p) => ({
      memory: Buffer.from(p.memory.buffer).toString('base64'),
      ramWriteLog: p.ramWriteLog, commands: p.commands.map((c) => [c.cmd, c.params.join(','), c.timeUs]),
      warnings: p.warnings,
    })),
    i2c: board.i2c.log.map((e) => [e.type, e.timeUs, e.byte ?? e.addr ?? '']),
    spiStats: board.spiStats, spiBytes, spiHash,
    timeUs: board.timeUs, activeCycles: board.activeCycles, sleepCycles: board.sleepCycles,
    streamed: board.stream?.stats.bytes ?? 0,
  };
}

test('asleep while the DMA feeds the panels, the bulk advance gives what step-by-step running gives', (t) => {
  const bulk = scenario({ bulkSleep: true });
  const step = scenario({ bulkSleep: false });
  t.diagnostic(`${bulk.spiBytes} SPI bytes, ${bulk.streamed} of them in bulk; ${bulk.lines.length} console lines; ` +
    `${(bulk.timeUs / 1000).toFixed(1)} ms emulated`);
  assert.ok(bulk.streamed > 0.9 * bulk.spiBytes, 'most bytes went in bulk');
  assert.equal(step.streamed, 0);
  const { streamed: _a, ...b } = bulk;
  const { streamed: _b, ...s } = step;
  for (const key of Object.keys(s)) assert.deepStrictEqual(b[key], s[key], key);
});
