// The bank-0 pads as the chip has them:
// - they reset to 0x56 (input enabled, pull-down, Schmitt trigger, 4 mA),
//   not rp2040js's 0x36, so pins the firmware never touches (the keys) still
//   read their input; the inputs read low, so the level-low status is set
//   and no edge is latched;
// - a pad's input sees the pin's own output when it drives it, else what the
//   board drives onto it, else its pull (pull-up high, pull-down low, both:
//   keeps the last level, none: low). rp2040js reads only what a test sets
//   and ignores outputs and pulls;
// - a change of level latches an edge only when there is one (a key release
//   never latches a falling edge on a pin that was already low).
export const CHIP_PAD_RESET = 0x56;
const IRQ_LEVEL_LOW = 1;

/**
 * Puts the pads at their reset values and makes each input follow its pad.
 * `onChange(n)` is told after an input changed level. Returns
 * {level(n), drive(n, high)}: the level the pad's input sees, and what the
 * board drives onto a pin (true high, false low, null let go).
 */
export function installPadLevels(rp, { onChange = () => {} } = {}) {
  for (const pin of rp.gpio) {
    pin.padValue = CHIP_PAD_RESET;
    pin.irqStatus = IRQ_LEVEL_LOW;
  }
  const external = new Array(rp.gpio.length).fill(null);
  const level = (n) => {
    const p = rp.gpio[n];
    if (p.outputEnable) return p.outputValue;
    if (external[n] !== null) return external[n];
    const up = p.pullupEnabled, down = p.pulldownEnabled;
    if (up && down) return p.rawInputValue;
    return up;
  };
  const refresh = (n) => {
    const p = rp.gpio[n];
    const now = level(n);
    if (p.rawInputValue === now) return; // no edge without a change
    p.setInputValue(now);
    onChange(n);
  };
  rp.gpio.forEach((pin, n) => pin.addListener(() => refresh(n)));
  const drive = (n, high) => {
    external[n] = high === null ? null : !!high;
    refresh(n);
  };
  return { level, drive, external };
}
