// UART0's transmitter as the PL011 has it: bytes leave at the baud rate
// (start, data, parity and stop bits) through a 32-entry FIFO (1 entry with
// FEN clear), with TXFF, BUSY and TXFE in UARTFR following the FIFO and the
// shift register as on the chip. A byte written with the UART or its
// transmitter disabled, or with the FIFO full, is lost; a byte reaches the
// line only with the TX pin in the UART function. rp2040js hands every
// written byte on at once and reports the FIFO always empty.
const UARTDR = 0x00, UARTFR = 0x18;
const FR_BUSY = 1 << 3, FR_TXFF = 1 << 5, FR_TXFE = 1 << 7;
const UART_FUNCTION = 2;

/**
 * `onWrite(value)`: every write to UARTDR, before it is judged;
 * `onQueued(byte)`: a byte entered the FIFO; `onSent(byte)`: a byte left on
 * the pin; `onDropped()`: a byte was lost (not taken, or sent with the pin
 * in another function).
 */
export function installUartTransmitter(rp, { uartIndex = 0, txPin = 0, onWrite, onQueued, onSent, onDropped } = {}) {
  const uart = rp.uart[uartIndex];
  const origWrite = uart.writeUint32.bind(uart);
  const origRead = uart.readUint32.bind(uart);
  const fifo = [];
  let busy = false;
  const charNs = () => {
    const baud = uart.baudRate;
    if (!uart.baudDivider || !isFinite(baud) || baud <= 0) return 0;
    const lcr = uart.lineCtrlRegister;
    const bits = 1 + uart.wordLength + (lcr & 2 ? 1 : 0) + (lcr & 8 ? 2 : 1);
    return (bits * 1e9) / baud;
  };
  const alarm = rp.clock.createAlarm(() => done());
  let shifting = 0;
  const start = () => {
    if (busy || !fifo.length) return;
    shifting = fifo.shift();
    const ns = charNs();
    busy = true;
    if (ns > 0) alarm.schedule(ns);
    else done();
  };
  const done = () => {
    busy = false;
    if (rp.gpio[txPin].functionSelect === UART_FUNCTION) onSent(shifting);
    else onDropped();
    start();
  };
  uart.writeUint32 = (offset, value) => {
    if (offset !== UARTDR) return origWrite(offset, value);
    onWrite(value);
    const depth = uart.fifosEnabled ? 32 : 1;
    if (!uart.enabled || !uart.txEnabled || fifo.length >= depth) { onDropped(); return; }
    fifo.push(value & 0xff);
    onQueued(value & 0xff);
    start();
  };
  uart.readUint32 = (offset) => {
    if (offset !== UARTFR) return origRead(offset);
    const depth = uart.fifosEnabled ? 32 : 1;
    let f = origRead(offset) & ~(FR_TXFE | FR_TXFF | FR_BUSY);
    if (!fifo.length) f |= FR_TXFE;
    if (fifo.length >= depth) f |= FR_TXFF;
    if (busy || fifo.length) f |= FR_BUSY;
    return f;
  };
}
