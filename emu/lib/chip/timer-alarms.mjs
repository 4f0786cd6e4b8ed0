// A timer alarm fires when the microsecond counter reaches it. rp2040js
// schedules it from a fractional now and rounds the delay down, so it fires
// up to a microsecond early; here the delay runs from the counter's current
// whole microsecond, and the low word wraps as the chip's comparison does.
const TIMER = 0x40054;
const ALARM0 = 0x10, ALARM3 = 0x1c;

export function fixTimerAlarms(rp) {
  const timer = rp.peripherals[TIMER];
  const orig = timer.writeUint32.bind(timer);
  timer.writeUint32 = (offset, value) => {
    if (offset < ALARM0 || offset > ALARM3) return orig(offset, value);
    const alarm = timer.alarms[(offset - ALARM0) >> 2];
    const nanos = rp.clock.nanos;
    const nowUs = Math.floor(nanos / 1000);
    const delta = ((value >>> 0) - nowUs) >>> 0; // the counter's low word reaches the value after delta us
    alarm.armed = true;
    alarm.targetMicros = value >>> 0;
    alarm.clockAlarm.schedule(Math.max(0, (nowUs + delta) * 1000 - nanos));
  };
}
