// The NVIC latches interrupt requests. Once a peripheral raises its line the
// interrupt stays pending until the core takes it or the firmware clears it
// in ICPR, even when the line falls first (a flag cleared while interrupts
// were masked, or while another handler of the same priority ran): the
// handler then still runs, once. A line that is still raised when its
// handler is entered makes it pending again for after the return, and a new
// rise while the handler runs does too.
//
// rp2040js makes a peripheral interrupt's pending bit follow its line: an
// interrupt whose flag is cleared before it is taken never runs, and ICPR
// cannot clear a peripheral interrupt at all. Firmware that leaves a latched
// request behind (a timer alarm re-armed without clearing the pending
// interrupt of its previous firing) works there and not on the chip.
// IRQ 0..25 come from the peripherals (26..31 are the cores' own).
const MAX_HARDWARE_IRQ = 25;

const NVIC_ICPR = 0x280; // offset in the PPB as rp2040js maps it

export function latchInterrupts(rp) {
  const core = rp.core;
  let line = 0;    // what the peripherals drive now
  let latched = 0; // rises not yet taken or cleared
  const setInterrupt = core.setInterrupt.bind(core);
  const apply = (irq) => setInterrupt(irq, ((line | latched) & (1 << irq)) !== 0);
  core.setInterrupt = (irq, value) => {
    if (irq > MAX_HARDWARE_IRQ) return setInterrupt(irq, value);
    const bit = 1 << irq;
    if (value) {
      if (!(line & bit)) latched |= bit;
      line |= bit;
    } else {
      line &= ~bit;
    }
    apply(irq);
  };
  const entry = core.exceptionEntry;
  core.exceptionEntry = (n) => {
    const irq = n - 16;
    if (irq >= 0 && irq <= MAX_HARDWARE_IRQ) {
      latched &= ~(1 << irq);
      // Still raised: pending again (taken after the return).
      apply(irq);
    }
    entry.call(core, n);
  };
  const ppbWrite = rp.ppb.writeUint32.bind(rp.ppb);
  rp.ppb.writeUint32 = (offset, value) => {
    ppbWrite(offset, value);
    if (offset !== NVIC_ICPR) return;
    latched &= ~value;
    for (let irq = 0; irq <= MAX_HARDWARE_IRQ; irq++) if (value & (1 << irq)) apply(irq);
  };
  // What the latch holds, for code that compares the chip's state.
  return { state: () => [line, latched] };
}
