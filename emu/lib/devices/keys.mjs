// The board's push keys. A pressed key drives its GPIO high; a released one
// lets go and the pad's pull-down takes it low. A real contact does not
// close or open cleanly: for a few milliseconds at each edge it bounces,
// alternating closed and open stretches before it settles.
//
// Each press or release plays a pattern of stretches, in milliseconds: a
// press starts closed and alternates [closed, open, closed, open, ...] before
// it stays closed; a release starts open and alternates [open, closed, ...]
// before it stays open. Patterns come from a seeded generator (1 to
// MAX_BOUNCES bounces of BOUNCE_MIN_MS..BOUNCE_MAX_MS stretches), so a run
// is the same every time; a caller may give its own pattern, or none for a
// clean edge.

import { seededRandom } from '../seeded-random.mjs';

export const BOUNCE_MIN_MS = 0.1;
export const BOUNCE_MAX_MS = 3;
export const MAX_BOUNCES = 3;

/** One edge's bounce: 1..MAX_BOUNCES pairs of stretches, each 0.1..3 ms. */
export function bouncePattern(random) {
  const pairs = 1 + Math.floor(random() * MAX_BOUNCES);
  const stretch = () => BOUNCE_MIN_MS + random() * (BOUNCE_MAX_MS - BOUNCE_MIN_MS);
  const out = [];
  for (let i = 0; i < 2 * pairs; i++) out.push(stretch());
  return out;
}

export class Keys {
  /**
   * `drive(gpio, level)`: true drives the pin high, null lets it go.
   * `timers`: {schedule(ns, fn) -> handle, cancel(handle)} on emulated time.
   * `nowMs()`: emulated time. `bounce`: false for clean edges everywhere.
   */
  constructor({ drive, timers, nowMs, seed = 1, bounce = true }) {
    this.drive = drive;
    this.timers = timers;
    this.nowMs = nowMs;
    this.random = seededRandom(seed);
    this.bounce = bounce;
    this.playing = new Map(); // gpio -> {alarm, endsMs}
    /** Every edge played: {gpio, press, pattern, atMs}. */
    this.log = [];
  }

  /** Key down. `pattern`: stretches to play (ms), [] or `bounce: false` for a clean edge. */
  press(gpio, opts = {}) {
    this.play(gpio, true, opts);
  }

  /** Key up, with its own bounce. */
  release(gpio, opts = {}) {
    this.play(gpio, false, opts);
  }

  /** Milliseconds until the key's current edge has settled (0 when it has). */
  settlingMs(gpio) {
    const p = this.playing.get(gpio);
    return p ? Math.max(0, p.endsMs - this.nowMs()) : 0;
  }

  play(gpio, press, { pattern, bounce = this.bounce } = {}) {
    const prev = this.playing.get(gpio);
    if (prev) { this.timers.cancel(prev.alarm); this.playing.delete(gpio); }
    const stretches = pattern ?? (bounce ? bouncePattern(this.random) : []);
    this.log.push({ gpio, press, pattern: stretches.slice(), atMs: this.nowMs() });
    const level = (closed) => this.drive(gpio, closed ? true : null);
    // Stretch i is closed when i is even for a press, odd for a release.
    let i = 0;
    const step = () => {
      if (i >= stretches.length) { level(press); this.playing.delete(gpio); return; }
      level(press === (i % 2 === 0));
      const ms = stretches[i++];
      this.playing.get(gpio).alarm = this.timers.schedule(ms * 1e6, step);
    };
    if (!stretches.length) { level(press); return; }
    const total = stretches.reduce((a, b) => a + b, 0);
    this.playing.set(gpio, { alarm: null, endsMs: this.nowMs() + total });
    step();
  }
}
