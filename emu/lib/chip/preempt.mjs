// Deliberate preemption: the board takes the core away from thread mode for
// a stretch of emulated time, as a long interrupt handler does on the chip
// (a held key's level interrupt runs back to back for as long as the key is
// down). While the core is held it executes nothing and takes no interrupt;
// time, the clock alarms and every peripheral model go on: I2C and SPI
// finish their bytes, DMA moves its data, the TIMER counts and its alarms
// latch.
//
// rp2040js, like the plain run loop, only ever lets thread code lose the
// core to interrupts the firmware itself raises, at instants the firmware's
// own timing decides. Code that tests a condition and then a deadline, or
// reads, computes and writes back, is only exercised by an emulator that can
// stop it between any two instructions. A plan says where:
//
//   { at: ADDRESS | [FIRST, LAST], holdUs, hits = 1, skip = 0, afterUs = 0 }
//       the core is held when thread mode is about to execute an instruction
//       at ADDRESS (or anywhere in FIRST..LAST), `skip` such arrivals
//       after emulated time `afterUs` are let through first, then `hits`
//       of them are held;
//   { random: { seed, minGap, maxGap }, holdUs, hits = 1, afterUs = 0 }
//       the core is held before a thread-mode instruction chosen by a seeded
//       generator: the gaps between holds are minGap..maxGap thread-mode
//       instructions.
//   `stall: true` in either plan: the core stalls instead, whatever its mode
//       and interrupt mask (inside a handler, with PRIMASK set), as it does
//       on the chip when an instruction fetch misses the flash cache behind
//       a slow or busy QSPI bus: no handler runs, nothing is masked against
//       it, time and the peripherals go on.
//
// The board's run loop asks `steal(untilNanos)` before every instruction
// while a plan is armed or a `watch(core)` is set (board.preempt is null
// otherwise: no cost); a watch sees every instruction before the plan does.
// Every hold is logged: {pc, atUs, holdUs, stall, handler, masked}.

import { seededRandom } from '../seeded-random.mjs';

const THREAD_MODE = 0;

export class Preemptor {
  constructor(board) {
    this.board = board;
    this.log = [];
    this.plan = null;
    this.heldUntilNs = -1;
    this.resuming = false; // the held instruction runs before the plan looks again
    this.watch = null;
  }

  /** Sets (or with null drops) a look at every instruction: `watch(core)`. */
  setWatch(watch) {
    this.watch = watch;
    if (watch !== null) this.board.preempt = this;
    else if (this.idle) this.board.preempt = null;
  }

  get idle() {
    return this.plan === null && this.watch === null && this.heldUntilNs <= this.board.rp2040.clock.nanos;
  }

  arm(plan) {
    const { holdUs, hits = 1, afterUs = 0 } = plan;
    if (!(holdUs >= 0)) throw new Error('preempt: holdUs must be a number of microseconds');
    const p = { holdNs: holdUs * 1000, hits, afterNs: afterUs * 1000, skip: plan.skip ?? 0, stall: !!plan.stall };
    if (plan.random) {
      const { seed = 1, minGap = 1, maxGap = 100000 } = plan.random;
      const next = seededRandom(seed);
      p.gap = () => minGap + Math.floor(next() * (maxGap - minGap + 1));
      p.countdown = p.gap();
    } else {
      const [first, last] = Array.isArray(plan.at) ? plan.at : [plan.at, plan.at];
      // Thumb addresses: the low bit of a function symbol is not part of the PC.
      p.first = first & ~1;
      p.last = last & ~1;
    }
    this.plan = p;
    this.board.preempt = this;
    return this;
  }

  /** Drops the plan; a hold in progress still runs out. */
  disarm() {
    this.plan = null;
    if (this.idle) this.board.preempt = null;
  }

  get holding() { return this.heldUntilNs > this.board.rp2040.clock.nanos; }

  /**
   * Called before each instruction: true when the core is (now) held, after
   * emulated time has moved on towards the end of the hold or `untilNanos`.
   */
  steal(untilNanos) {
    const rp = this.board.rp2040;
    const { clock, core } = rp;
    if (this.heldUntilNs > clock.nanos) {
      this.advance(untilNanos);
      return true;
    }
    if (this.watch !== null && !this.resuming) this.watch(core);
    if (this.resuming) {
      this.resuming = false;
      return false;
    }
    const p = this.plan;
    if (p === null) {
      if (this.watch === null) this.board.preempt = null;
      return false;
    }
    if (core.waiting || clock.nanos < p.afterNs) return false;
    // An interrupt cannot take the core while PRIMASK masks it, nor from a
    // handler of its own priority; a stall can.
    if (!p.stall && (core.IPSR !== THREAD_MODE || core.PM)) return false;
    if (p.gap) {
      if (--p.countdown > 0) return false;
      p.countdown = p.gap();
    } else {
      const pc = core.PC;
      if (pc < p.first || pc > p.last) return false;
      if (p.skip > 0) { p.skip--; return false; }
    }
    this.log.push({ pc: core.PC, atUs: clock.nanos / 1000, holdUs: p.holdNs / 1000, stall: p.stall,
      handler: core.IPSR !== THREAD_MODE, masked: core.PM });
    if (--p.hits <= 0) this.plan = null;
    this.heldUntilNs = clock.nanos + p.holdNs;
    this.resuming = true;
    this.advance(untilNanos);
    return true;
  }

  advance(untilNanos) {
    const board = this.board;
    const { clock, clkSys } = board.rp2040;
    const target = Math.min(this.heldUntilNs, untilNanos);
    const delta = Math.max(0, target - clock.nanos);
    // The core is busy in the handler that stole it.
    board.activeCycles += (delta * clkSys) / 1e9;
    clock.tick(delta);
    if (this.heldUntilNs <= clock.nanos && this.plan === null && this.watch === null) {
      this.resuming = false;
      board.preempt = null;
    }
  }
}

/** Attaches a preemptor to a board (once) and returns it. */
export function preemptor(board) {
  if (!board.preemptor) board.preemptor = new Preemptor(board);
  return board.preemptor;
}
