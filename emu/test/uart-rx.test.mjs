// UART0's receiver on its own (chip/uart-rx.mjs): a bare rp2040js chip with
// UART0 set up by register writes at 115200 8N1, bytes put on the RX line
// and the clock run by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RP2040 } from 'rp2040js';
import { installUartReceiver } from '../lib/chip/uart-rx.mjs';

const UARTDR = 0x00, UARTFR = 0x18, UARTIBRD = 0x24, UARTFBRD = 0x28, UARTLCR_H = 0x2c, UARTCR = 0x30,
  UARTIFLS = 0x34, UARTIMSC = 0x38, UARTRIS = 0x3c, UARTICR = 0x44;
const FR_RXFE = 1 << 4, FR_RXFF = 1 << 6;
const RX = 1 << 4, RT = 1 << 6, OE = 1 << 10;
const CHAR_NS = 10e9 / 115200; // start, 8 data, stop

function receiver({ fifo = true, uartFunction = true } = {}) {
  const rp = new RP2040();
  rp.clkPeri = 48e6;
  const uart = rp.uart[0];
  const irq = [];
  const set = rp.setInterrupt.bind(rp);
  rp.setInterrupt = (n, level) => { if (n === uart.irq) irq.push(level); set(n, level); };
  const rx = installUartReceiver(rp, { schedule: (ns, fn) => { const a = rp.clock.createAlarm(fn); a.schedule(ns); return a; } });
  uart.writeUint32(UARTIBRD, 26);
  uart.writeUint32(UARTFBRD, 3);
  uart.writeUint32(UARTLCR_H, (3 << 5) | (fifo ? 1 << 4 : 0));
  uart.writeUint32(UARTCR, (1 << 9) | (1 << 8) | 1);
  if (uartFunction) rp.gpio[1].ctrl = 2;
  uart.writeUint32(UARTIMSC, RX | RT | OE);
  const line = () => irq.at(-1) ?? false;
  const drain = () => { const out = []; while (!(uart.readUint32(UARTFR) & FR_RXFE)) out.push(uart.readUint32(UARTDR)); return out; };
  return { rp, uart, rx, line, drain };
}

test('bytes arrive one character time apart; a short line raises nothing until the line has been idle for 32 bit times', () => {
  const { rp, uart, rx, line, drain } = receiver();
  rx.send([0x74, 0x69, 0x6d, 0x65, 0x0d]); // "time\r"
  rp.clock.tick(CHAR_NS * 1.5);
  assert.equal(rx.stats.received, 1);
  rp.clock.tick(CHAR_NS * 3.6);
  assert.equal(rx.stats.received, 5, 'five characters after five character times');
  assert.equal(line(), false, 'below the half-full level: no receive interrupt yet');
  rp.clock.tick(32 * 1e9 / 115200 + 1000);
  assert.equal(line(), true, 'receive timeout');
  assert.equal(uart.readUint32(UARTRIS) & (RT | RX), RT);
  assert.deepEqual(drain(), [0x74, 0x69, 0x6d, 0x65, 0x0d]);
  assert.equal(line(), false, 'reading the FIFO empty ends the timeout');
});

test('the level interrupt follows UARTIFLS; a full FIFO loses the next byte and flags an overrun', () => {
  const cases = [
    { ifls: 0 << 3, level: 4 }, { ifls: 1 << 3, level: 8 }, { ifls: 2 << 3, level: 16 },
    { ifls: 3 << 3, level: 24 }, { ifls: 4 << 3, level: 28 },
  ];
  for (const { ifls, level } of cases) {
    const { rp, uart, rx, line } = receiver();
    uart.writeUint32(UARTIFLS, ifls);
    rx.send(new Array(level).fill(0x41));
    rp.clock.tick(CHAR_NS * (level - 0.5));
    assert.equal(line(), false, `level ${level}: one byte short`);
    rp.clock.tick(CHAR_NS);
    assert.equal(line(), true, `level ${level}`);
  }
  const { rp, uart, rx, drain } = receiver();
  rx.send(new Array(34).fill(0x42));
  rp.clock.tick(CHAR_NS * 34.5);
  assert.equal(uart.readUint32(UARTFR) & FR_RXFF, FR_RXFF);
  assert.equal(rx.stats.overruns, 2);
  assert.equal(uart.readUint32(UARTRIS) & OE, OE);
  assert.equal(drain().length, 32);
  rx.send([0x43]);
  rp.clock.tick(CHAR_NS * 1.5);
  assert.deepEqual(drain(), [0x43 | (1 << 11)], 'the next byte in carries OE');
  uart.writeUint32(UARTICR, OE);
  assert.equal(uart.readUint32(UARTRIS) & OE, 0);
});

test('without the FIFO one byte holds; without the UART function on GPIO 1 nothing arrives', () => {
  const one = receiver({ fifo: false });
  one.rx.send([1, 2]);
  one.rp.clock.tick(CHAR_NS * 2.5);
  assert.equal(one.rx.stats.overruns, 1);
  assert.deepEqual(one.drain(), [1]);
  const off = receiver({ uartFunction: false });
  off.rx.send([1, 2, 3]);
  off.rp.clock.tick(CHAR_NS * 4);
  assert.equal(off.rx.stats.lost, 3);
  assert.deepEqual(off.drain(), []);
});
