// Reset gating as the RESETS block has it: blocks start held in reset, as
// the boot ROM leaves them on a flash boot, and come out only when the
// firmware clears their RESETS bit (RESET_DONE follows at once). While a
// block is held its register writes are lost, as on the chip, and every
// access is recorded in `faults`. rp2040js has every block running from the
// start.

// RESETS bits and peripheral map keys of the blocks the boot ROM leaves in
// reset on a flash boot (the QSPI pads/IO it needs, and the always-on system
// blocks, are not tracked).
export const RESET_BLOCKS = {
  adc: [0, 0x4004c], dma: [2, 0x50000], i2c0: [3, 0x40044], i2c1: [4, 0x40048], io_bank0: [5, 0x40014],
  pads_bank0: [8, 0x4001c], pio0: [10, 0x50200], pio1: [11, 0x50300], pll_sys: [12, 0x40028],
  pll_usb: [13, 0x4002c], pwm: [14, 0x40050], rtc: [15, 0x4005c], spi0: [16, 0x4003c], spi1: [17, 0x40040],
  timer: [21, 0x40054], uart0: [22, 0x40034], uart1: [23, 0x40038], usbctrl: [24, 0x50110],
};
const RESETS = 0x4000c;
const RESET = 0x0, RESET_DONE = 0x8;
const MAX_FAULTS = 100;

/**
 * Returns {held, faults}: the RESETS bits now held (0 when not modelled) and
 * the accesses to held blocks ({block, offset, write, timeUs, pc}).
 */
export function modelResets(rp, enabled) {
  const state = { held: 0, faults: [] };
  if (!enabled) return state;
  let mask = 0;
  const blocks = [];
  for (const [name, [bit, key]] of Object.entries(RESET_BLOCKS)) {
    const b = 1 << bit;
    mask |= b;
    const p = rp.peripherals[key];
    const write = p.writeUint32Atomic, read = p.readUint32; // the methods in force now
    const fault = (offset, isWrite) => {
      if (state.faults.length < MAX_FAULTS) {
        state.faults.push({ block: name, offset, write: isWrite, timeUs: rp.clock.nanos / 1000, pc: rp.core.PC });
      }
    };
    const heldWrite = (offset, value, type) => {
      if (state.held & b) { fault(offset, true); return; }
      write.call(p, offset, value, type);
    };
    const heldRead = (offset) => {
      if (state.held & b) fault(offset, false);
      return read.call(p, offset);
    };
    // Checked only while held: a running block keeps its own, faster, methods.
    blocks.push((held) => {
      p.writeUint32Atomic = held ? heldWrite : write;
      p.readUint32 = held ? heldRead : read;
    });
    blocks[blocks.length - 1].bit = b;
  }
  const apply = () => { for (const set of blocks) set((state.held & set.bit) !== 0); };
  state.held = mask;
  apply();
  const resets = rp.peripherals[RESETS];
  const read = resets.readUint32.bind(resets);
  const write = resets.writeUint32.bind(resets);
  resets.readUint32 = (offset) => {
    if (offset === RESET) return (read(offset) & ~mask) | state.held;
    if (offset === RESET_DONE) return 0x1ffffff & ~state.held;
    return read(offset);
  };
  resets.writeUint32 = (offset, value) => {
    if (offset === RESET) { state.held = value & mask; apply(); }
    write(offset, value);
  };
  return state;
}
