// WFI as the Cortex-M0+ has it: the core does not sleep while an enabled
// interrupt is already pending, and with PRIMASK set a new interrupt ends
// the WFI without being taken (it is taken once the mask is lifted).
// rp2040js sleeps for ever in the first case and takes the interrupt in the
// second. `wakeReason` is the wake test; the run loop asks it before every
// sleeping step.

/** Would a pending interrupt wake the core from WFI (enabled, above the current priority)? */
export function wakeReason(core) {
  if (core.pendingNMI) return true;
  const current = core.IPSR ? core.exceptionPriority(core.IPSR) : 4;
  const set = core.pendingInterrupts & core.enabledInterrupts;
  for (let prio = 0; prio < current; prio++) {
    if (set & core.interruptPriorities[prio]) return true;
    if (core.pendingSystick && prio === core.systickPriority) return true;
    if (core.pendingPendSV && prio === core.pendSVPriority) return true;
    if (core.pendingSVCall && prio === core.svCallPriority) return true;
  }
  return false;
}

export function fixWfi(rp) {
  const core = rp.core;
  const orig = core.checkForInterrupts.bind(core);
  core.checkForInterrupts = () => {
    if (core.waiting && core.PM) {
      // PRIMASK set: the interrupt ends the WFI; it is taken once the mask is lifted.
      if (wakeReason(core)) { core.waiting = false; core.interruptsUpdated = true; }
      return false;
    }
    return orig();
  };
}
