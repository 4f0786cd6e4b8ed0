// A held key's interrupt, taken back to back, is advanced many deliveries at
// a time (chip/irq-repeat.mjs) with exactly the results of executing each:
// every scenario runs on a board that advances them and on one with
// rp2040js's interpreter alone, and everything the lockstep harness records
// must be identical. The scenarios press on what the proof rests on: the
// hold counts reaching the thresholds and saturating (the branch that tests
// them goes the other way at the top), two keys counting at once, other
// interrupts and clock alarms in between, and SRAM the handler reads changed
// under it between runs.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { lockstep, runChecked, toPanels } from './lockstep.mjs';
import { symbolAddress } from './clock-glyphs.mjs';
import { timeJump } from '../lib/chip/irq-repeat.mjs';
import { seededRandom } from '../lib/seeded-random.mjs';

const image = findImage();
const at = (name) => symbolAddress(image, name);
const MODE_COUNT = at('mode_Press_Time');
const LEFT_COUNT = at('left_Press_Time');
const RUN_MODE = at('Run_mode');
const CALLBACK = at('_ZN12_GLOBAL__N_112irq_callbackE'); // the GPIO interrupt's callback pointer
const CLEAN = { bounce: false };

/** Lockstep of `script` advancing deliveries against the interpreter; returns the advancing board. */
function identical(script, opts = {}) {
  const r = lockstep((t) => bootClock({ image, ...opts, translate: t }), script);
  assert.equal(r.firstDifference, null, `first difference: ${JSON.stringify(r.firstDifference, null, 1)}`);
  return r.translated.board;
}

/** The share of the instructions between two points that were advanced, not executed. */
function advancedShare(board, run) {
  const i0 = board.instructions, a0 = board.repeatedInstructions;
  run();
  return (board.repeatedInstructions - a0) / (board.instructions - i0);
}

describe('deliveries advanced at once are exactly the deliveries executed', () => {
  it('a held key, a click, two keys at once, on the time and the environment page', () => {
    const shares = [];
    const board = identical((b, cp) => {
      toPanels(b, cp);
      runChecked(b, cp, 200, 50, 'time page');
      b.press(KEYS.mode);
      shares.push(advancedShare(b, () => runChecked(b, cp, 300, 5, 'mode held')));
      b.release(KEYS.mode);
      runChecked(b, cp, 1200, 50, 'environment page');
      b.holdKey(KEYS.right, 40);
      cp('after a right click');
      b.press(KEYS.left, CLEAN);
      b.press(KEYS.right, CLEAN);
      shares.push(advancedShare(b, () => runChecked(b, cp, 100, 5, 'left and right held')));
      b.release(KEYS.right, CLEAN);
      runChecked(b, cp, 20, 5, 'left still held');
      b.release(KEYS.left, CLEAN);
      runChecked(b, cp, 300, 50, 'released');
    });
    const s = board.translator.repeat.stats;
    assert.ok(s.plans >= 2, `a plan for one key and for two: ${JSON.stringify(s)}`);
    // (The translated board's shares; the interpreted one advances nothing.)
    assert.ok(shares[0] > 0.9 && shares[1] > 0.9, `advanced: ${shares.map((x) => x.toFixed(3))}`);
  });

  it('hold counts crossing 1000000 and saturating at 2^32 - 1', () => {
    const board = identical((b, cp) => {
      toPanels(b, cp);
      // A long hold of the mode key, its last 3 ms held: the count is set
      // just below the long-hold threshold before it is pressed.
      b.rp2040.writeUint32(MODE_COUNT, 1_000_000 - 1500);
      b.press(KEYS.mode, CLEAN);
      runChecked(b, cp, 4, 1, 'mode held past the long-hold threshold');
      b.release(KEYS.mode, CLEAN);
      runChecked(b, cp, 300, 25, 'long hold released');
      // Left from near the top: the count stops at 2^32 - 1 (the handler's
      // test turns the other way there), and a release still acts.
      b.rp2040.writeUint32(LEFT_COUNT, 0xffffffff - 700);
      b.press(KEYS.left, CLEAN);
      runChecked(b, cp, 3, 0.5, 'left saturating');
      cp(`left count ${b.rp2040.readUint32(LEFT_COUNT)}`);
      b.release(KEYS.left, CLEAN);
      runChecked(b, cp, 300, 25, 'left released');
    });
    assert.equal(board.rp2040.readUint8(RUN_MODE), 2, 'the saturated left hold brought the date page');
    assert.ok(board.translator.repeat.stats.deliveries > 1000);
  });

  it('what the handler reads changed between runs, with USB and typing in between', () => {
    let callback = 0;
    const board = identical((b, cp) => {
      toPanels(b, cp);
      b.runUntil(() => b.usb.configuredUs != null, 2000);
      cp('configured');
      b.press(KEYS.mode, CLEAN);
      runChecked(b, cp, 20, 2, 'mode held');
      b.typeConsole('hello\r', { usb: true });
      b.typeConsole('uart\r');
      runChecked(b, cp, 40, 2, 'typed during the hold');
      // The callback pointer the handler loads on every delivery: gone, the
      // counting stops; back, it goes on.
      callback = b.rp2040.readUint32(CALLBACK);
      b.rp2040.writeUint32(CALLBACK, 0);
      runChecked(b, cp, 10, 1, 'no callback');
      b.rp2040.writeUint32(CALLBACK, callback);
      b.rp2040.writeUint32(MODE_COUNT, 7); // and a count set under it
      runChecked(b, cp, 10, 1, 'callback back');
      b.release(KEYS.mode, CLEAN);
      runChecked(b, cp, 300, 25, 'released');
    }, { usb: true });
    assert.ok(callback !== 0);
    assert.ok(board.translator.repeat.stats.deliveries > 1000);
  });
});

describe('a key held while the panels are drawn', () => {
  it('the deliveries are advanced beside the pixel stream, with every byte at its time and cycle', () => {
    const shares = [];
    const board = identical((b, cp) => {
      toPanels(b, cp);
      // To the date page and back to the time page: the right key's page is
      // drawn while it is still held, the DMA feeding the panels meanwhile.
      b.holdKey(KEYS.left, 150);
      runChecked(b, cp, 600, 50, 'date page');
      for (const [key, holdMs] of [[KEYS.right, 150], [KEYS.left, 40], [KEYS.right, 400]]) {
        const bytes0 = b.spiStats.delivered;
        b.press(key, CLEAN);
        shares.push(advancedShare(b, () => runChecked(b, cp, holdMs, 2, `key ${key} held`)));
        cp(`${b.spiStats.delivered - bytes0} bytes to the panels during the hold`);
        b.release(key, CLEAN);
        runChecked(b, cp, 600, 50, `key ${key} released`);
      }
    });
    const s = board.translator.repeat.stats;
    assert.ok(s.beside > 10000 && s.streamSteps > 20000, JSON.stringify(s));
    // (The translated board's shares come first; the interpreted one advances nothing.)
    assert.ok(shares.slice(0, 3).every((x) => x > 0.9), `advanced: ${shares.map((x) => x.toFixed(3))}`);
  });
});

describe('a seeded storm of presses', () => {
  it('holds of every length, one key or two, clean or bouncing, give the same run', () => {
    const keys = [KEYS.left, KEYS.right, KEYS.mode];
    const board = identical((b, cp) => {
      toPanels(b, cp);
      const random = seededRandom(20261221);
      for (let i = 0; i < 40; i++) {
        const first = keys[Math.floor(random() * 3)];
        const second = random() < 0.2 ? keys[Math.floor(random() * 3)] : null;
        const edges = random() < 0.5 ? CLEAN : undefined;
        // mostly clicks, some taps too short to act, a few longer holds
        const holdMs = random() < 0.15 ? 0.3 + random() * 1.5 : random() < 0.8 ? 2 + random() * 30 : 50 + random() * 100;
        b.press(first, edges);
        if (second !== null && second !== first) b.press(second, edges);
        b.runMs(holdMs * (0.3 + random() * 0.7));
        cp(`storm ${i} held`);
        if (second !== null && second !== first) b.release(second, edges);
        b.runMs(holdMs * random() * 0.3);
        b.release(first, edges);
        b.runMs(random() * 60);
        cp(`storm ${i} released`);
      }
      runChecked(b, cp, 200, 50, 'after the storm');
    });
    assert.ok(board.translator.repeat.stats.deliveries > 10000, JSON.stringify(board.translator.repeat.stats));
  });
});

describe('the time of a delivery in one step', () => {
  // Against the loop's own additions, one instruction at a time.
  const sequential = (t, dts, deliveries) => {
    for (let k = 0; k < deliveries; k++) for (const dt of dts) t += dt;
    return t;
  };

  it('equals the instruction-by-instruction sum wherever it is given, over clocks, times and deliveries', () => {
    const random = seededRandom(7);
    let checked = 0, refused = 0;
    for (const hz of [130e6, 125e6, 6.5e6, 48e6, 133e6]) {
      const ns = 1e9 / hz;
      for (let trial = 0; trial < 200; trial++) {
        const dts = Float64Array.from({ length: 1 + Math.floor(random() * 150) }, () => (1 + Math.floor(random() * 20)) * ns);
        // from microseconds to days of emulated time
        const t = 1e3 * 10 ** (random() * 11) * (1 + random());
        const jump = timeJump({ dts }, t);
        if (jump === null) { refused++; continue; }
        for (const k of [1, 2, 3, 17, 250]) {
          if (!(t + k * jump.step < jump.top)) break;
          assert.equal(t + k * jump.step, sequential(t, dts, k), `${hz} Hz, t ${t}, ${k} deliveries`);
          checked++;
        }
      }
    }
    assert.ok(checked > 2000 && refused < 100, `checked ${checked}, refused ${refused}`);
  });

  it('is refused where an addition falls exactly half-way between two times', () => {
    const t = 2 ** 30; // ulp 2^-22
    const half = 2 ** -23;
    assert.equal(timeJump({ dts: Float64Array.of(7.5, 3 + half) }, t), null);
    // Just off half-way it is given, and right.
    const dts = Float64Array.of(7.5, 3 + half + 2 ** -40);
    const jump = timeJump({ dts }, t);
    assert.ok(jump !== null);
    assert.equal(t + 5 * jump.step, sequential(t, dts, 5));
    assert.equal(timeJump({ dts }, 0), null, 'no binade at time 0');
  });
});
