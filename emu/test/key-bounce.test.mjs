// The bouncing key model on its own, on a hand-run clock: patterns within
// their bounds and the same for a seed, and the levels a pin sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Keys, bouncePattern, BOUNCE_MIN_MS, BOUNCE_MAX_MS, MAX_BOUNCES } from '../lib/devices/keys.mjs';
import { seededRandom } from '../lib/seeded-random.mjs';

// A clock of its own: alarms in a list, run in time order.
function handClock() {
  let now = 0;
  const alarms = new Set();
  return {
    nowMs: () => now / 1e6,
    timers: {
      schedule: (ns, fn) => { const a = { at: now + ns, fn }; alarms.add(a); return a; },
      cancel: (a) => alarms.delete(a),
    },
    runMs(ms) {
      const end = now + ms * 1e6;
      for (;;) {
        const next = [...alarms].sort((a, b) => a.at - b.at)[0];
        if (!next || next.at > end) break;
        alarms.delete(next);
        now = next.at;
        next.fn();
      }
      now = end;
    },
  };
}

test('patterns: 1 to 3 bounces of 0.1 to 3 ms stretches, the same for the same seed', () => {
  const a = seededRandom(7), b = seededRandom(7);
  const counts = new Set();
  for (let i = 0; i < 200; i++) {
    const p = bouncePattern(a);
    assert.deepEqual(p, bouncePattern(b));
    assert.equal(p.length % 2, 0);
    counts.add(p.length / 2);
    for (const ms of p) assert.ok(ms >= BOUNCE_MIN_MS && ms <= BOUNCE_MAX_MS, `${ms} ms`);
  }
  assert.deepEqual([...counts].sort(), Array.from({ length: MAX_BOUNCES }, (_, i) => i + 1));
});

test('a press plays closed and open stretches and stays closed; a release the reverse', () => {
  const clock = handClock();
  const levels = [];
  const keys = new Keys({ drive: (gpio, level) => levels.push([clock.nowMs(), level]), timers: clock.timers, nowMs: clock.nowMs });
  keys.press(16, { pattern: [2, 0.5, 1, 0.25] });
  assert.equal(keys.settlingMs(16), 3.75);
  clock.runMs(10);
  assert.deepEqual(levels, [[0, true], [2, null], [2.5, true], [3.5, null], [3.75, true]]);
  assert.equal(keys.settlingMs(16), 0);
  levels.length = 0;
  keys.release(16, { pattern: [0.5, 2] });
  clock.runMs(10);
  assert.deepEqual(levels, [[10, null], [10.5, true], [12.5, null]]);
  levels.length = 0;
  keys.press(16, { bounce: false });
  assert.deepEqual(levels, [[20, true]]);
});

test('a release in the middle of the press bounce cancels the rest of it', () => {
  const clock = handClock();
  const levels = [];
  const keys = new Keys({ drive: (gpio, level) => levels.push(level), timers: clock.timers, nowMs: clock.nowMs });
  keys.press(15, { pattern: [1, 1, 1, 1] });
  clock.runMs(1.5);
  keys.release(15, { bounce: false });
  clock.runMs(10);
  assert.deepEqual(levels, [true, null, null]);
});
