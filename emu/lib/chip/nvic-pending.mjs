// The NVIC's pending bits of the hardware interrupts as the Cortex-M0+ keeps
// them. rp2040js takes a peripheral's interrupt line for its pending bit:
// the bit follows the line and is never cleared on exception entry, so an
// interrupt pended by software (a store to NVIC_ISPR) whose peripheral line
// is low stays pending and runs its handler again and again. On the chip
// the pending bit is cleared when the handler is entered and set again only
// by the line being high (or by another ISPR store).
export function installNvicPending(rp) {
  const core = rp.core;
  let lines = 0; // the peripherals' interrupt lines, as last driven
  const setInterrupt = core.setInterrupt.bind(core);
  core.setInterrupt = (irq, value) => {
    if (value) lines |= 1 << irq;
    else lines &= ~(1 << irq);
    setInterrupt(irq, value);
  };
  const entry = core.exceptionEntry.bind(core);
  core.exceptionEntry = (n) => {
    const irq = n - 16;
    if (irq >= 0 && irq < 32 && !(lines & (1 << irq))) core.pendingInterrupts &= ~(1 << irq);
    entry(n);
  };
}
