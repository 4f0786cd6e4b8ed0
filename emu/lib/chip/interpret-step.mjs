// One instruction in rp2040js's interpreter, with the run loop's own time
// keeping: the extra cycles a model charged (XIP misses, exception cost) are
// added to the instruction's, the core's busy cycles counted, and the clock
// moved on, ticking only when an alarm falls due. The run loop and the
// translator's interpreted steps all go through these, so they cannot drift
// apart.

/** Accounts an instruction of `cycles` just executed; returns the clock's time after it. */
export function accountStep(host, clock, cycles) {
  let c = cycles;
  host.interpretedInstructions++;
  if (host.extraCycles) {
    c += host.extraCycles;
    host.extraCycles = 0;
  }
  host.activeCycles += c;
  const dt = c * host.nsPerCycle;
  const t = clock.nanosCounter + dt;
  const alarm = clock.nextAlarm;
  if (alarm && alarm.nanos <= t) clock.tick(dt);
  else clock.nanosCounter = t; // what tick does when no alarm is due
  return t;
}

/** Executes and accounts one instruction; returns the clock's time after it. */
export function interpretOne(host, core, clock) {
  return accountStep(host, clock, core.executeInstruction());
}
