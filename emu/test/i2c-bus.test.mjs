import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RP2040 } from 'rp2040js';
import { I2CBus } from '../lib/i2c-bus.mjs';
import { DS3231 } from '../lib/ds3231.mjs';

// Drives the I2C1 controller registers directly, as firmware would, with the
// core's IPSR standing in for "running in an interrupt handler".
function rig({ fast = false } = {}) {
  const rp = new RP2040();
  rp.logger = { debug() {}, info() {}, warn() {}, error(c, m) { throw new Error(m); } };
  const bus = new I2CBus(rp, rp.i2c[1], { sdaPin: 6, sclPin: 7, nowUs: () => rp.clock.nanos / 1000 });
  rp.gpio[6].ctrl = 3; rp.gpio[7].ctrl = 3;
  bus.attach(new DS3231({ nowNanos: () => rp.clock.nanos }));
  const i2c = rp.i2c[1];
  const w = (off, v) => i2c.writeUint32(off, v);
  w(0x6c, 0); w(0x04, 0x68);
  if (fast !== true) { w(0x1c, 111); w(0x20, 187); } // high 111+7+7, low 187+1: 313 counts at 125 MHz, just under 400 kHz
  w(0x6c, 1);
  const run = (ms = 1) => rp.clock.tick(ms * 1e6);
  const cmd = (v, { irq = false } = {}) => { rp.core.IPSR = irq ? 29 : 0; w(0x10, v); rp.core.IPSR = 0; };
  return { rp, bus, run, cmd };
}
const RESTART = 0x400, STOP = 0x200, READ = 0x100;

test('a register read joined by a repeated START is one transaction, paced at the SCL rate', () => {
  const { bus, run, cmd } = rig();
  cmd(0x0f);
  cmd(RESTART | READ | STOP);
  run();
  assert.deepEqual(bus.violations, []);
  const tx = bus.transactions();
  assert.equal(tx.length, 1);
  assert.deepEqual(tx[0].events.map((e) => e.type), ['start', 'address', 'write', 'restart', 'address', 'read', 'stop']);
  const span = tx[0].endUs - tx[0].timeUs;
  assert.ok(span >= 4 * 9 * 2.5, `${span.toFixed(1)} us for four bytes`);
  assert.deepEqual(bus.warnings, []);
});

test('an SCL faster than 400 kHz is flagged', () => {
  const { bus, run, cmd } = rig({ fast: true }); // the controller's reset counts
  cmd(0x0f | STOP);
  run();
  assert.match(bus.warnings[0]?.text ?? '', /faster than 400 kHz/);
});

test('transactions one after the other, from thread and interrupt, are fine', () => {
  const { bus, run, cmd } = rig();
  cmd(0x0f); cmd(RESTART | READ | STOP); run();
  cmd(0x0f, { irq: true }); cmd(0x00 | STOP, { irq: true }); run();
  assert.deepEqual(bus.violations, []);
  assert.equal(bus.transactions().length, 2);
});

test('an interrupt handler cutting into an open transaction is reported', () => {
  const { bus, run, cmd } = rig();
  cmd(0x00); // the loop has written the register number, no STOP yet
  run();
  cmd(RESTART | 0x0f, { irq: true }); // the handler's own write joins the open transaction
  cmd(STOP | 0x00, { irq: true });
  run();
  assert.equal(bus.violations.length, 1, JSON.stringify(bus.violations));
  assert.match(bus.violations[0].text, /irq context inside a transaction opened from thread/);
  assert.throws(() => bus.assertNoOverlap(), /overlapped/);
});

test('with the pins not muxed to I2C no device answers', () => {
  const { rp, bus, run, cmd } = rig();
  rp.gpio[7].ctrl = 5; // SCL back to SIO
  cmd(0x00 | STOP);
  run();
  const addr = bus.log.find((e) => e.type === 'address');
  assert.equal(addr.ack, false);
});
