// The deferred call's alarm against a core that stalls while arming it. The
// TIMER fires an alarm when the counter's low word equals its value: a
// target the counter has passed before the write lands fires only after the
// counter wraps, 71.6 minutes on. Interrupts are masked while the alarm is
// armed, but a flash cache miss stalls the core whatever its mask, and in
// the handler of a key as well: the core is stalled (lib/chip/preempt.mjs,
// `stall`) at each instruction of call_after_us in turn, for longer and
// shorter than the delay, and the alarm must fire once, never before the
// delay asked (at least the shortest the code allows), and no later than
// the delay (twice it, once re-armed) after the call returns.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { preemptor } from '../lib/chip/preempt.mjs';
import { platformFunctions } from './preempt-sweep.mjs';
import { symbolAddress } from './clock-glyphs.mjs';
import { startCall } from './firmware-call.mjs';

const TIMER = 0x40054;
const SHORTEST_US = 2; // what the code rounds a shorter delay up to
const MODE_TIME = 1, MODE_DATE = 2;
const image = findImage();
let board, callAfter, fires, alarmWriteAt = null;
const counterReadsAt = new Set();

before(() => {
  board = bootClock({ image });
  board.waitForConsole(/humidity:/, 3000);
  board.runMs(20);
  callAfter = platformFunctions(image.replace(/\.elf$/, '.map'), board.rp2040.flash)
    .find((f) => /call_after_us/.test(f.fn));
  assert.ok(callAfter, 'the image has call_after_us');
  const timer = board.rp2040.peripherals[TIMER];
  const fire = timer.fireAlarm;
  fires = [];
  const read = timer.readUint32;
  timer.readUint32 = function (offset) {
    if (offset === 0x28) counterReadsAt.add(board.rp2040.core.PC - 2);
    return read.call(this, offset);
  };
  const write = timer.writeUint32;
  timer.writeUint32 = function (offset, value) {
    // The core's PC is past the 16-bit load or store by now.
    if (offset === 0x14) alarmWriteAt ??= board.rp2040.core.PC - 2;
    return write.call(this, offset, value);
  };
  timer.fireAlarm = function (i) {
    if (i === 1) fires.push(Math.floor(board.timeUs)); // the counter's value when it fires
    return fire.call(this, i);
  };
});

/** Calls call_after_us(us, no callback); returns {entry, returned, fired: [counter values], pcs}. */
function armAndWatch(us, { stall = null, waitUs } = {}) {
  const p = preemptor(board);
  if (stall) p.arm({ at: stall.at, holdUs: stall.us, stall: true });
  const pcs = new Set();
  const from = fires.length;
  const call = startCall(board, callAfter.start, [us, 0], { onStep: (pc) => pcs.add(pc) });
  const entry = Math.floor(call.entryUs);
  board.runUntil(() => call.returned, 10);
  assert.ok(call.returned, 'call_after_us returned');
  board.runTo((entry + waitUs) * 1000);
  p.disarm();
  return { entry, returned: Math.floor(call.returnUs), fired: fires.slice(from), pcs, held: stall ? p.log.at(-1) : null };
}

let pcs;
test('an alarm armed with no stall fires once, at the delay asked or the shortest allowed', () => {
  for (const us of [0, 1, 2, 3, 10, 250]) {
    const r = armAndWatch(us, { waitUs: 2 * us + 200 });
    const want = Math.max(us, SHORTEST_US);
    assert.equal(r.fired.length, 1, `${us} us: fired ${r.fired.length} times`);
    const after = r.fired[0] - r.entry;
    assert.ok(after >= want && r.fired[0] <= r.returned + want,
      `${us} us: fired ${after} us after the call, ${r.fired[0] - r.returned} us after it returned`);
    pcs = [...r.pcs].sort((a, b) => a - b);
  }
});

// Stalls shorter and longer than the delay, at every instruction.
const CASES = [
  { us: 0, stallUs: 3 }, { us: 1, stallUs: 3 }, { us: 2, stallUs: 1 }, { us: 2, stallUs: 5 },
  { us: 5, stallUs: 40 }, { us: 100, stallUs: 40 }, { us: 100, stallUs: 150 },
];

for (const c of CASES) {
  test(`call_after_us(${c.us}) stalled ${c.stallUs} us at each instruction: fires once, not early, not lost`, () => {
    assert.ok(pcs.length > 15, `${pcs.length} instructions`);
    const want = Math.max(c.us, SHORTEST_US);
    const wrong = [];
    let masked = 0;
    for (const at of pcs) {
      const r = armAndWatch(c.us, { stall: { at, us: c.stallUs }, waitUs: c.stallUs + 4 * want + 500 });
      assert.ok(r.held?.stall, `stalled at 0x${at.toString(16)}`);
      if (r.held.masked) masked++;
      // Re-armed once after the stall: twice the delay from then.
      const after = r.fired.map((t) => t - r.entry);
      if (after.length !== 1 || after[0] < want || r.fired[0] > r.returned + 2 * want) {
        wrong.push(`at 0x${at.toString(16)}: fired ${after.length ? `${after.join(', ')} us after the call` : 'never'}, ` +
          `returned after ${r.returned - r.entry} us`);
      }
    }
    assert.ok(masked > pcs.length / 2, `${masked} of the stalls with interrupts masked`);
    assert.deepEqual(wrong, [], `wanted once, at least ${want} us after the call, at most ${2 * want} us after it returned`);
  });
}

// The one caller, in the GPIO handler: a key's release arms the debounce.
// A stall longer than the debounce, inside the handler, from the counter's
// read to the write of the alarm.
test('a release whose debounce alarm is armed inside a stall in the GPIO handler still acts, once', () => {
  const runModeAt = symbolAddress(image, 'Run_mode');
  const runMode = () => board.rp2040.readUint8(runModeAt);
  const clean = { bounce: false };
  const wrong = [];
  const readAt = Math.max(...[...counterReadsAt].filter((pc) => pc >= callAfter.start && pc < alarmWriteAt));
  const window = pcs.filter((pc) => pc >= readAt && pc <= alarmWriteAt);
  assert.ok(window.length >= 2, `${window.length} instructions from the read to the write`);
  for (const at of window) {
    if (runMode() !== MODE_TIME) board.holdKey(KEYS.right, 20, { press: clean, release: clean });
    assert.equal(runMode(), MODE_TIME);
    const p = preemptor(board);
    board.press(KEYS.right, clean);
    board.runMs(20);
    p.arm({ at, holdUs: 12000, stall: true });
    board.release(KEYS.right, clean);
    const releasedUs = board.timeUs;
    board.runUntil(() => runMode() !== MODE_TIME, 60);
    const actedMs = (board.timeUs - releasedUs) / 1000;
    const held = p.log.at(-1);
    p.disarm();
    board.runMs(30);
    if (!held?.handler) wrong.push(`0x${at.toString(16)}: no stall in the handler`);
    else if (runMode() !== MODE_DATE) wrong.push(`0x${at.toString(16)}: mode ${runMode()} 30 ms after ${actedMs.toFixed(1)} ms`);
    else if (actedMs < 10) wrong.push(`0x${at.toString(16)}: judged ${actedMs.toFixed(2)} ms after the release`);
  }
  assert.deepEqual(wrong, []);
});
