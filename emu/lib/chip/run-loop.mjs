// The board's run loop: emulated time follows the firmware's clk_sys (not a
// fixed 125 MHz), one instruction's cycles at a time (chip/interpret-step.mjs)
// or a translated block's (chip/translator.mjs). A core sleeping in WFI/WFE
// skips straight to the next clock alarm, or, while the DMA feeds the panels,
// advances many transfers at once (chip/dma-stream.mjs); it wakes when an
// interrupt would (chip/wfi.mjs). A deliberate preemption (chip/preempt.mjs)
// takes the core before thread code runs, and keeps every instruction in the
// interpreter while it is armed. rp2040js has no boot ROM (all zeros): code
// running below 0x4000 halts the board.
//
// `host` is the Board: its rp2040, translator, stream, preempt, stopFlag,
// halted and cycle counters.
import { LEAVE } from './dma-stream.mjs';
import { REACHED_END } from './translator.mjs';
import { interpretOne } from './interpret-step.mjs';
import { wakeReason } from './wfi.mjs';

const ROM_END = 0x4000;
const STEPS_PER_LOOK = 20000;

/** Runs until emulated time `untilNanos`, or until `predicate()` holds. */
export function runTo(host, untilNanos, predicate = null) {
  const rp = host.rp2040;
  const { core, clock } = rp;
  const translator = host.translator;
  if (predicate && predicate()) return true;
  while (clock.nanos < untilNanos && !host.halted) {
    host.stopFlag = false;
    // Translated code only while the core is busy (translator.mjs `busy`);
    // otherwise the same loop as a board without a translator runs, so that
    // the JIT makes of it what it makes of that one.
    if (translator !== null && translator.busy()) translatedSteps(host, translator, untilNanos);
    else interpretedSteps(host, untilNanos);
    if (core.PC < ROM_END && !host.halted) {
      host.halted = { reason: 'pc-in-rom', pc: core.PC, lr: core.LR, timeUs: clock.nanos / 1000 };
    }
    if (predicate && predicate()) return true;
  }
  return false;
}

/** Up to STEPS_PER_LOOK steps, every instruction interpreted. */
function interpretedSteps(host, untilNanos) {
  const { core, clock } = host.rp2040;
  let n = STEPS_PER_LOOK;
  while (n-- > 0 && !host.stopFlag) {
    if (core.waiting && wakeReason(core)) { core.waiting = false; core.interruptsUpdated = true; }
    if (core.waiting) {
      n = sleepStep(host, untilNanos, n);
      if (n < 0) break;
      continue;
    }
    if (host.preempt !== null && host.preempt.steal(untilNanos)) {
      if (clock.nanos >= untilNanos) break;
      continue;
    }
    if (interpretOne(host, core, clock) >= untilNanos) break;
  }
}

/**
 * The same steps, with the translator's blocks where it has them. (A
 * function of its own, not a test inside the other: V8 keeps type feedback
 * and optimised code per function, and with the translator's path in it the
 * interpreted rounds of a board whose translator rests ran 7 % slower in a
 * fresh process.)
 */
function translatedSteps(host, tr, untilNanos) {
  const { core, clock } = host.rp2040;
  let n = STEPS_PER_LOOK;
  while (n-- > 0 && !host.stopFlag) {
    if (core.waiting && wakeReason(core)) { core.waiting = false; core.interruptsUpdated = true; }
    if (core.waiting) {
      n = sleepStep(host, untilNanos, n);
      if (n < 0) break;
      continue;
    }
    if (host.preempt !== null && host.preempt.steal(untilNanos)) {
      if (clock.nanos >= untilNanos) break;
      continue;
    }
    // A preemption plan looks at every instruction: the interpreter's, then.
    if (host.preempt === null) {
      const r = tr.run(n, untilNanos);
      if (r >= 0) { n = r; continue; }
      if (r === REACHED_END) break;
    }
    if (interpretOne(host, core, clock) >= untilNanos) break;
  }
}

/**
 * A step of the core asleep: straight to the next clock alarm or the end
 * of the run, or, while the DMA feeds the panels, many transfers at once.
 * Returns the steps left, or -1 where the round of steps ends.
 */
function sleepStep(host, untilNanos, n) {
  const rp = host.rp2040, clock = rp.clock;
  if (host.stream) {
    const r = host.stream.advance(untilNanos, n);
    n = r.n;
    if (r.result === LEAVE) return -1;
  }
  const next = clock.nextAlarm ? clock.nextAlarm.nanos : Infinity;
  const target = Math.min(next, untilNanos);
  const delta = Math.max(0, target - clock.nanos);
  host.sleepCycles += (delta * rp.clkSys) / 1e9;
  clock.tick(target === next ? delta + 1e-3 : delta);
  return clock.nanos >= untilNanos ? -1 : n;
}
