// Taking and leaving an exception costs cycles: about 15 each way on the
// Cortex-M0+ with zero-wait memory; rp2040js charges none. Charged here, so
// interrupt-heavy code such as a held key's level interrupt runs at the
// chip's pace. The cycles go to `host.extraCycles`, which the run loop adds
// to the instruction that took or left the exception.
export const EXCEPTION_CYCLES = 15;

export function chargeExceptions(rp, host, cycles) {
  if (!cycles) return;
  const core = rp.core;
  const entry = core.exceptionEntry.bind(core);
  const ret = core.exceptionReturn.bind(core);
  core.exceptionEntry = (n) => { host.extraCycles += cycles; entry(n); };
  core.exceptionReturn = (r) => { host.extraCycles += cycles; ret(r); };
}
