// UART0's receiver as the PL011 has it, in place of rp2040js's (which puts a
// fed byte in its FIFO at once, whatever the line rate, and raises the
// receive interrupt on every byte):
// - bytes arrive on GPIO 1 one character time apart (start, data, parity
//   and stop bits at the programmed rate), and are taken only while the UART
//   and its receiver are enabled and the pin is in the UART function;
// - a 32-entry FIFO (1 entry with FEN clear); a byte that arrives with it
//   full is lost, raises the overrun interrupt OE and marks the next byte
//   that enters with OE (bit 11 of UARTDR);
// - the receive interrupt RX holds while the FIFO is at or above the level
//   UARTIFLS chooses (1/8 .. 7/8, reset 1/2; any byte without the FIFO), so
//   a short line raises nothing until the receive timeout RT: bytes wait and
//   the line has been idle for 32 bit times. Reading the FIFO empty ends RT;
//   UARTICR clears RT and OE;
// - until a terminal is attached (the first `send`) the line sits at what
//   `idleLevel()` gives, the pad's pull: a low line is a break, received one
//   character time after the receiver starts as a 0x00 with the framing and
//   break errors (bits 8 and 10 of UARTDR), once until the line goes high.
// The transmit interrupt is not modelled: the firmware does not use it.
const UARTDR = 0x00, UARTFR = 0x18, UARTIFLS = 0x34, UARTIMSC = 0x38, UARTRIS = 0x3c, UARTMIS = 0x40, UARTICR = 0x44;
const FR_RXFE = 1 << 4, FR_RXFF = 1 << 6;
const INT_RX = 1 << 4, INT_RT = 1 << 6, INT_OE = 1 << 10;
const DR_FE = 1 << 8, DR_BE = 1 << 10, DR_OE = 1 << 11;
const LEVELS = [4, 8, 16, 24, 28]; // UARTIFLS RXIFLSEL 0..4 of a 32-entry FIFO
const UART_FUNCTION = 2;

export function installUartReceiver(rp, { uartIndex = 0, rxPin = 1, schedule, idleLevel = () => true } = {}) {
  const uart = rp.uart[uartIndex];
  const fifo = [];
  const wire = []; // bytes still to come on the line
  let ifls = 0x12;
  let raw = 0; // RT and OE; RX follows the FIFO level
  let overrun = false;
  let busy = false;
  let timeout = null;
  let attached = false; // a terminal drives the line (high when idle)
  let breakSeen = false;
  const stats = { received: 0, lost: 0, overruns: 0 };

  const depth = () => (uart.fifosEnabled ? 32 : 1);
  const level = () => (uart.fifosEnabled ? LEVELS[(ifls >> 3) & 7] ?? 16 : 1);
  const bitNs = () => {
    const baud = uart.baudRate;
    return uart.baudDivider && isFinite(baud) && baud > 0 ? 1e9 / baud : 0;
  };
  const charBits = () => {
    const lcr = uart.lineCtrlRegister;
    return 1 + uart.wordLength + (lcr & 2 ? 1 : 0) + (lcr & 8 ? 2 : 1);
  };
  const status = () => raw | (fifo.length >= level() ? INT_RX : 0);
  const update = () => rp.setInterrupt(uart.irq, (status() & uart.interruptMask) !== 0);
  const taking = () => uart.enabled && uart.rxEnabled && rp.gpio[rxPin].functionSelect === UART_FUNCTION;

  const arrive = (byte) => {
    if (!taking()) { stats.lost++; return; }
    if (fifo.length >= depth()) {
      stats.overruns++;
      overrun = true;
      raw |= INT_OE;
    } else {
      fifo.push(byte | (overrun ? DR_OE : 0));
      overrun = false;
      stats.received++;
    }
    if (timeout) timeout.cancel?.();
    const ns = 32 * bitNs();
    timeout = ns > 0 ? schedule(ns, () => { timeout = null; if (fifo.length) { raw |= INT_RT; update(); } }) : null;
    update();
  };

  // A line held low by the pad's pull: one break character, then nothing
  // until the line has been high.
  const checkBreak = () => {
    if (attached || breakSeen || !taking() || idleLevel()) return;
    breakSeen = true;
    arrive(DR_FE | DR_BE);
  };

  const next = () => {
    if (!wire.length) { busy = false; return; }
    busy = true;
    const ns = charBits() * bitNs();
    const byte = wire.shift();
    // Without a rate the receiver cannot frame the byte: it is lost.
    if (ns <= 0) { stats.lost++; next(); return; }
    schedule(ns, () => { arrive(byte); next(); });
  };

  const read = uart.readUint32.bind(uart);
  const write = uart.writeUint32.bind(uart);
  uart.readUint32 = (offset) => {
    switch (offset) {
      case UARTDR: {
        const v = fifo.length ? fifo.shift() : 0;
        if (!fifo.length) raw &= ~INT_RT;
        update();
        return v;
      }
      case UARTFR:
        return (read(offset) & ~(FR_RXFE | FR_RXFF)) | (fifo.length ? 0 : FR_RXFE) | (fifo.length >= depth() ? FR_RXFF : 0);
      case UARTIFLS: return ifls;
      case UARTRIS: return status();
      case UARTMIS: return status() & uart.interruptMask;
      default: return read(offset);
    }
  };
  uart.writeUint32 = (offset, value) => {
    switch (offset) {
      case 0x30: { // UARTCR: a receiver that starts on a low line frames a break
        write(offset, value);
        const ns = charBits() * bitNs();
        if (ns > 0) schedule(ns, checkBreak);
        return;
      }
      case UARTIFLS: ifls = value & 0x3f; update(); return;
      case UARTIMSC: uart.interruptMask = value & 0x7ff; update(); return;
      case UARTICR: raw &= ~(value & (INT_RT | INT_OE)); update(); return;
      default: write(offset, value);
    }
  };

  return {
    stats,
    /** Puts the bytes on the RX line, after any still on their way. */
    send(bytes) {
      attached = true;
      for (const b of bytes) wire.push(b & 0xff);
      if (!busy) next();
    },
    get pending() { return wire.length + (busy ? 1 : 0); },
  };
}
