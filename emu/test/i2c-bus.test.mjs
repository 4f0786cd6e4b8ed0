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

// ---------------------------------------------------------------- lines held low
import { StuckBusDevice } from '../lib/devices/i2c-stuck-device.mjs';

const IC_STATUS = 0x70, IC_RAW_INTR_STAT = 0x34, IC_TX_ABRT_SOURCE = 0x80, IC_ENABLE_STATUS = 0x9c;
const MST_ACTIVITY = 1 << 5, RFNE = 1 << 3, TX_ABRT = 1 << 6, STOP_DET = 1 << 9, ARB_LOST = 1 << 12;

function stuckRig() {
  const r = rig();
  const timer = {
    schedule: (ns, fn) => { const a = r.rp.clock.createAlarm(fn); a.schedule(ns); return a; },
    cancel: (a) => a.cancel(),
  };
  r.stuck = r.bus.attachLineDevice(new StuckBusDevice({ timer, nowUs: () => r.rp.clock.nanos / 1000 }));
  r.reg = (off) => r.rp.i2c[1].readUint32(off);
  r.w = (off, v) => r.rp.i2c[1].writeUint32(off, v);
  return r;
}

test('SCL held low stalls the controller: no byte, MST_ACTIVITY and IC_EN stay up, the bit ends after release', () => {
  const { bus, run, cmd, stuck, reg, w } = stuckRig();
  stuck.holdScl(Infinity);
  cmd(0x0f); cmd(RESTART | READ | STOP);
  run(5);
  assert.equal(reg(IC_STATUS) & (MST_ACTIVITY | RFNE), MST_ACTIVITY, 'stalled with nothing read');
  w(0x6c, 0); // disable: the controller cannot stop in the middle of its bit
  run(5);
  assert.equal(reg(IC_ENABLE_STATUS) & 1, 1);
  stuck.releaseScl();
  run(1);
  assert.equal(reg(IC_STATUS) & MST_ACTIVITY, 0, 'the transfer was ended with a STOP');
  assert.equal(reg(IC_ENABLE_STATUS) & 1, 0);
  assert.equal(bus.log.at(-1).type, 'stop');
});

test('SDA held low: no START can be made, and a STOP does not reach the wire', () => {
  const cases = [
    // already low: arbitration is lost before any SCL edge
    { at: 'now', events: ['arb-lost'], abrt: ARB_LOST, stopDet: 0, edges: 0 },
    // grabbed at the STOP: the read completes, the STOP is lost
    { at: 'stop', events: ['start', 'address', 'write', 'restart', 'address', 'read', 'stop-lost'], abrt: 0, stopDet: 0, edges: 1 },
  ];
  for (const c of cases) {
    const { bus, run, cmd, stuck, reg } = stuckRig();
    stuck.holdSda(9, { at: c.at });
    cmd(0x0f); cmd(RESTART | READ | STOP);
    run(1);
    assert.deepEqual(bus.log.map((e) => e.type), c.events, c.at);
    assert.equal(reg(IC_TX_ABRT_SOURCE) & ARB_LOST, c.abrt, c.at);
    assert.equal(reg(IC_RAW_INTR_STAT) & (STOP_DET | TX_ABRT), c.abrt ? TX_ABRT : 0, c.at);
    assert.equal(reg(IC_STATUS) & MST_ACTIVITY, 0, `${c.at}: the controller has let go`);
    assert.equal(stuck.edgesSeen, c.edges, c.at);
    assert.ok(stuck.holdsSda());
  }
});

test('SDA held low: the controller loses arbitration at the first 1 it sends and reads 0 bits', () => {
  const { bus, run, cmd, stuck } = stuckRig();
  cmd(0x0f); run(); // address and register number go out
  stuck.holdSda(9); // ...then the device grabs SDA for its next nine edges
  cmd(RESTART | READ | STOP);
  run(1);
  // the repeated START needs SDA high while SCL is high: lost after one edge
  assert.deepEqual(bus.log.slice(-1).map((e) => e.type), ['arb-lost']);
  assert.equal(stuck.edgesSeen, 1);
});

test('nine SCL pulses by hand on GPIO 7 free SDA; the STOP by hand is seen on the wire', () => {
  const { rp, bus, stuck } = stuckRig();
  stuck.holdSda(9);
  const sio = rp.sio;
  const g6 = rp.gpio[6], g7 = rp.gpio[7];
  for (const g of [g6, g7]) { g.padValue = 0x4a; g.ctrl = 5; } // input enabled, pull-up; SIO
  const out = (pin, low) => sio.writeUint32(low ? 0x24 : 0x28, 1 << pin); // OE set / clear, latch stays 0
  assert.equal(g6.inputValue, false, 'SDA pad reads the held line');
  // the device lets go as SCL falls after its ninth rising edge
  let pulses = 0;
  for (out(7, true); !g6.inputValue && pulses < 20; out(7, true)) { out(7, false); pulses++; }
  assert.equal(pulses, 9);
  assert.equal(stuck.holdsSda(), false);
  out(7, true); out(6, true); out(7, false); out(6, false); // STOP
  assert.deepEqual(bus.log.map((e) => [e.type, !!e.gpio]), [['stop', true]]);
});

test('a block reset drops the transfer in flight and puts the controller back to idle', () => {
  const { rp, bus, run, cmd, stuck, reg } = stuckRig();
  stuck.stretchAfterNextByte(Infinity);
  cmd(0x0f); cmd(RESTART | READ | STOP);
  run(1);
  assert.ok(reg(IC_STATUS) & MST_ACTIVITY, 'stalled');
  const resets = rp.peripherals[0x4000c];
  resets.writeUint32(0, 1 << 4);
  resets.writeUint32(0, 0);
  assert.equal(reg(IC_STATUS) & MST_ACTIVITY, 0);
  assert.equal(reg(IC_ENABLE_STATUS), 0);
  stuck.releaseScl();
  run(1);
  assert.equal(bus.log.at(-1).type, 'reset', 'nothing completed after the reset');
  assert.deepEqual(bus.violations, []);
});

test('ABORT while a transfer without STOP holds the bus ends it with a STOP', () => {
  const { bus, run, cmd, reg, w } = stuckRig();
  cmd(0x0f); run(); // no STOP: the controller holds the bus
  assert.ok(reg(IC_STATUS) & MST_ACTIVITY);
  w(0x6c, 0x3); // ENABLE | ABORT
  run();
  assert.equal(reg(IC_STATUS) & MST_ACTIVITY, 0);
  assert.equal(bus.log.at(-1).type, 'stop');
  assert.equal(reg(0x6c) & 2, 0, 'ABORT clears itself');
});
