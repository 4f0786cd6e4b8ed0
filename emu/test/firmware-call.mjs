// Calls a function of the running image from a test, as an interrupt would
// call it: at the current instruction boundary of thread code, with every
// register put back when it returns (its return address is the interrupted
// instruction). For platform functions that no caller of the image reaches
// with the arguments a test needs.
import { preemptor } from '../lib/chip/preempt.mjs';

const THREAD_MODE = 0;

/**
 * Starts `address(args...)` (up to four word arguments) and returns a handle:
 * {returned, entryUs, returnUs, steps}. `onStep(pc)` sees each instruction the call
 * executes. The board must then be run; the call returns on its own.
 */
export function startCall(board, address, args = [], { onStep = null } = {}) {
  const core = board.rp2040.core;
  for (let k = 0; k < 1000 && core.IPSR !== THREAD_MODE; k++) board.runMs(0.005);
  if (core.IPSR !== THREAD_MODE) throw new Error('the core never came back to thread mode');
  const saved = { regs: Uint32Array.from(core.registers), apsr: core.APSR, pm: core.PM };
  const back = saved.regs[15];
  const handle = { returned: false, entryUs: board.timeUs, returnUs: null, steps: 0 };
  args.forEach((a, i) => { core.registers[i] = a >>> 0; });
  core.LR = back | 1;
  core.PC = address & ~1;
  // A WFI the call interrupts returns, as it does on an interrupt.
  core.waiting = false;
  const p = preemptor(board);
  p.setWatch((c) => {
    if (c.PC === back && c.SP === saved.regs[13] && c.IPSR === THREAD_MODE) {
      c.registers.set(saved.regs);
      c.APSR = saved.apsr;
      c.PM = saved.pm;
      handle.returned = true;
      handle.returnUs = board.timeUs;
      p.setWatch(null);
      return;
    }
    handle.steps++;
    if (onStep) onStep(c.PC);
  });
  return handle;
}
