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

// ---------------------------------------------------------------- line-level targets
// The bus clocked by hand on GPIO 6/7 (SIO), as a recovery would, with the
// clock chip's target following every edge.
function handRig() {
  const r = stuckRig();
  const { rp } = r;
  for (const g of [rp.gpio[6], rp.gpio[7]]) { g.padValue = 0x4a; g.ctrl = 5; }
  const oe = (pin, low) => rp.sio.writeUint32(low ? 0x24 : 0x28, 1 << pin); // OE set / clear, latch 0
  const scl = (high) => oe(7, !high);
  const sda = (high) => oe(6, !high);
  const bit = (one) => { sda(one); scl(true); scl(false); };
  const byte = (b, bits = 8) => { for (let i = 7; i >= 8 - bits; i--) bit((b >> i) & 1); };
  const ack = () => { sda(true); scl(true); const low = !rp.gpio[6].inputValue; scl(false); return low; };
  const start = () => { sda(true); scl(true); sda(false); scl(false); };
  const stop = () => { sda(false); scl(true); sda(true); };
  r.rtc = r.bus.devices.get(0x68);
  r.target = r.bus.targetOf(r.rtc);
  return { ...r, scl, sda, bit, byte, ack, start, stop };
}

test('a written byte is stored only once its eight bits and their ACK clock are through', () => {
  // [bits of 0x55 clocked into register 0x07, ACK clock given, stored]
  const cases = [[0, false, false], [3, false, false], [7, false, false], [8, false, false], [8, true, true]];
  for (const [bits, withAck, stored] of cases) {
    const { rtc, target, byte, ack, start, stop } = handRig();
    start(); byte(0xd0); assert.ok(ack(), 'address ACKed'); byte(0x07); assert.ok(ack(), 'pointer ACKed');
    byte(0x55, bits);
    if (withAck) assert.ok(ack(), 'data ACKed');
    assert.equal(rtc.reg(0x07), stored ? 0x55 : 0x00, `${bits} bits, ACK ${withAck}`);
    if (!stored) assert.deepEqual(target.position, { state: bits === 8 ? 'ack-receive' : 'receive', bits });
    stop(); // a STOP drops the unfinished byte; a target giving its ACK holds SDA and no STOP can be made
    assert.equal(rtc.reg(0x07), stored ? 0x55 : 0x00);
    assert.equal(target.position.state, bits === 8 && !withAck ? 'ack-receive' : 'idle');
  }
});

test('a controller reset leaves the target in the middle of the byte it takes', () => {
  const { rp, bus, run, cmd } = stuckRig();
  const rtc = bus.devices.get(0x68);
  const t = { rtc, target: bus.targetOf(rtc) };
  rtc.setReg(0x07, 0x5a);
  cmd(0x07); cmd(0x00 | STOP); // 0x00 into register 0x07
  // START, address and pointer, then part of the data byte, cut while SCL is low (in a high
  // phase the reset would let SDA rise under a high SCL: a STOP)
  const inByte = () => bus.log.some((e) => e.type === 'write') && t.target.position.bits >= 3 && !bus.wire.scl;
  for (let i = 0; i < 2000 && !inByte(); i++) {
    rp.clock.tick(200);
  }
  const resets = rp.peripherals[0x4000c];
  resets.writeUint32(0, 1 << 4);
  run();
  assert.equal(t.target.position.state, 'receive');
  assert.ok(t.target.position.bits > 0 && t.target.position.bits < 8, JSON.stringify(t.target.position));
  assert.equal(rtc.reg(0x07), 0x5a, 'nothing stored');
});

test('a target sending a byte ignores START and STOP; the NACK at its ninth clock ends it', () => {
  const { rtc, target, byte, ack, bit, start, stop, scl, sda, rp } = handRig();
  rtc.setReg(0x08, 0x00); // a byte of zeros: the target holds SDA low through it
  start(); byte(0xd0); ack(); byte(0x08); ack();
  start(); byte(0xd1); assert.ok(ack(), 'read address ACKed');
  scl(true); // bit 1 of 0x00 on the wire
  assert.equal(rp.gpio[6].inputValue, false);
  stop(); start(); scl(false); // neither reaches it
  assert.equal(target.position.state, 'send');
  for (let i = 0; i < 7; i++) bit(true); // the rest of the byte
  sda(true); scl(true); scl(false); // ninth clock, SDA high: NACK
  assert.equal(target.position.state, 'ignore');
  assert.equal(rp.gpio[6].inputValue, true, 'SDA let go');
});

test('a target stretches SCL before the bit it was told to, and the controller waits', () => {
  const { bus, run, cmd } = stuckRig();
  const target = bus.targetOf(bus.devices.get(0x68));
  target.stretchWhileSending({ byte: 1, bit: 3, us: 500 });
  cmd(0x00); cmd(RESTART | READ); cmd(READ | STOP);
  run(5);
  assert.equal(target.stretches.length, 1);
  const [read0, read1] = bus.log.filter((e) => e.type === 'read');
  assert.ok(read1.timeUs - read0.timeUs > 500, `${(read1.timeUs - read0.timeUs).toFixed(1)} us between the two bytes`);
  assert.equal(bus.log.at(-1).type, 'stop');
});
