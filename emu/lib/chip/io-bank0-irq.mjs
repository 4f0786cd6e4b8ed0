// IO_BANK0's interrupt registers, computed as rp2040js's RPIO computes them
// but without its per-pin switch and its reads past the last pin: a held
// key's interrupt handler reads the four PROC0_INTS words and writes INTR on
// every one of its ~640 deliveries per emulated millisecond.
//
// INTR, PROC0_INTE, PROC0_INTF, PROC0_INTS (four words each, 4 bits per
// pin, 8 pins a word): the same value, bit for bit (a signed 32-bit number
// where pin 7 of the word sets bit 31, as rp2040js returns it). A write to
// INTR clears the latched edge events named in the raw value written, pin
// by pin as rp2040js does; a nibble without edge bits changes nothing there,
// so its pin is skipped. Everything else goes to rp2040js.

const INTR0 = 0xf0;
const PROC0_INTE0 = 0x100;
const PROC0_INTF0 = 0x110;
const PROC0_INTS0 = 0x120;
const PROC0_INTS3 = 0x12c;
const EDGE_BITS = 0xc; // IRQ_EDGE_LOW | IRQ_EDGE_HIGH

/** Installs the faster reads (and INTR writes) on `rp`'s IO_BANK0 model. */
export function installIoBank0Irq(rp) {
  const io = rp.findPeripheral(0x40014000);
  const pins = rp.gpio;
  const read = io.readUint32.bind(io);
  const write = io.writeUint32.bind(io);
  io.readUint32 = (offset) => {
    if (offset < INTR0 || offset > PROC0_INTS3) return read(offset);
    const register = offset & ~0xf;
    const start = (offset & 0xf) * 2;
    const end = Math.min(start + 8, pins.length);
    let result = 0;
    if (register === PROC0_INTS0) {
      for (let k = start; k < end; k++) {
        const p = pins[k];
        result |= ((p.irqStatus & p.irqEnableMask) | p.irqForceMask) << (4 * (k - start));
      }
    } else if (register === INTR0) {
      for (let k = start; k < end; k++) result |= pins[k].irqStatus << (4 * (k - start));
    } else if (register === PROC0_INTE0) {
      for (let k = start; k < end; k++) result |= pins[k].irqEnableMask << (4 * (k - start));
    } else {
      for (let k = start; k < end; k++) result |= pins[k].irqForceMask << (4 * (k - start));
    }
    return result;
  };
  io.writeUint32 = (offset, value) => {
    if ((offset & ~0xf) !== INTR0) return write(offset, value);
    const raw = io.rawWriteValue;
    const start = (offset & 0xf) * 2;
    const end = Math.min(start + 8, pins.length);
    for (let k = start; k < end; k++) {
      const nibble = (raw >> (4 * (k - start))) & 0xf;
      if (nibble & EDGE_BITS) pins[k].updateIRQValue(nibble);
    }
  };
}
