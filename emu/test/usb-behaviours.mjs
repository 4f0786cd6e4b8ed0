// Host behaviours on endpoint 0 and on the bulk pipes, each run with the USB
// interrupt taken late by a given latency (a busy handler, flash misses).
// Shared by the USB tests (a subset of the latencies) and bench-usb.mjs (all
// of them, 0 to 25 us in steps of 0.25 us).
//
// Control behaviours run one point after another on one board: each point
// sets the latency, runs the host's transfers to their end and reports what
// went wrong. The toggle-restart behaviours need a bulk IN packet armed with
// DATA1 when the request comes, which the clock has only while its start-up
// text is still queued: one board per point.
import { bootClock, findImage } from '../lib/index.mjs';

export const READING = /humidity:[\d.]+, pressure:[\d.]+,temperature:[\d.]+, altitude:[\d.]+\r\n/;
export const SWEEP_STEP_US = 0.25;
export const SWEEP_MAX_US = 25;

/** 0, step, 2 step, ... max. */
export function latencies(stepUs = SWEEP_STEP_US, maxUs = SWEEP_MAX_US) {
  const n = Math.round(maxUs / stepUs);
  return Array.from({ length: n + 1 }, (_, i) => Math.round(i * stepUs * 100) / 100);
}

const coding = (i) => ({ rate: 1200 + 7 * i, stopBits: i % 3, parity: i % 5, dataBits: 5 + (i % 4) });
const sameCoding = (a, b) => a && b && a.rate === b.rate && a.stopBits === b.stopBits && a.parity === b.parity && a.dataBits === b.dataBits;
const show = (c) => (c ? `${c.rate} ${c.dataBits}/${c.parity}/${c.stopBits}` : 'none');

/** Control behaviours: `step(host, i)` queues the transfers of point i and returns the line coding expected at the end. */
export const CONTROL_BEHAVIOURS = [
  {
    name: 'terminal opens the port (SET_CONTROL_LINE_STATE, SET_LINE_CODING, GET_LINE_CODING)',
    step(host, i) {
      host.openPort({ controlLines: 3, lineCoding: coding(i) });
      return coding(i);
    },
  },
  {
    name: 'control read abandoned before its status stage, then SET_LINE_CODING',
    step(host, i) {
      host.abandonControlRead();
      host.setLineCoding(coding(i));
      host.getLineCoding();
      return coding(i);
    },
  },
  {
    name: 'SET_LINE_CODING aborted before its data stage, then a full one',
    step(host, i) {
      host.abortLineCoding();
      host.setLineCoding(coding(i));
      host.getLineCoding();
      return coding(i);
    },
  },
  {
    // The zero-length status packet, armed before the host gave up on it,
    // answers the next read's first IN token (the same DATA1) before the
    // firmware can have seen that read's SETUP: no device on this
    // controller can stop that, and that read ends short (0 bytes of 7).
    // At some latencies the read after it meets the first one's packet in
    // the same way and times out. What must not happen is worse: wrong
    // bytes, or failures that carry on. The host reads up to three times.
    name: 'control write whose status stage the host skips, then a control read (read again if it failed)',
    tolerated: /^GET_LINE_CODING: (0 bytes|status timeout)$/,
    step(host, i) {
      host.setLineCoding(coding(i));
      host.setControlLines(3, { skipStatus: true });
      host.getLineCoding();
      host.getLineCoding();
      host.getLineCoding();
      return coding(i);
    },
  },
  {
    name: 'zero-time host (each token in the instant of the last handshake): open, abandon, abort',
    hostOpts: { zeroTime: true },
    step(host, i) {
      host.openPort({ controlLines: 3, lineCoding: coding(2 * i) });
      host.abandonControlRead();
      host.abortLineCoding();
      host.setLineCoding(coding(2 * i + 1));
      host.getLineCoding();
      return coding(2 * i + 1);
    },
  },
];

/** A board with the host configured and the port open, its start-up line sent on both wires. */
export function bootForControl(hostOpts = {}, { revision = 2 } = {}) {
  const board = bootClock({ image: findImage(), chipRevision: revision, usb: { ...hostOpts } });
  const ok = board.runUntil((b) => READING.test(b.usbConsole) && !b.usb.host.controlBusy, 3000);
  if (!ok) throw new Error(`no start-up reading over USB: ${JSON.stringify(board.usbConsole)} ${board.usb.host.errors}`);
  return board;
}

/**
 * Runs point i of a control behaviour at `latencyUs`; returns what went
 * wrong ('' when nothing did) and how many transfers failed in a way the
 * behaviour allows (the host saw them fail).
 */
export function runControlPoint(board, behaviour, latencyUs, i) {
  const host = board.usb.host, port = board.usb.port;
  port.irqLatencyUs = latencyUs;
  const errors0 = host.errors.length, toggles0 = host.toggleErrors, races0 = port.races.length, late0 = port.lateArms.length;
  const expected = behaviour.step(host, i);
  const finished = board.runUntil(() => !host.controlBusy, 1000);
  const wrong = [];
  if (!finished) wrong.push('transfers did not end');
  const errors = host.errors.slice(errors0);
  const tolerated = behaviour.tolerated ? errors.filter((e) => behaviour.tolerated.test(e)) : [];
  if (errors.length > tolerated.length) wrong.push(errors.filter((e) => !tolerated.includes(e)).join('; '));
  if (host.toggleErrors > toggles0) wrong.push(`${host.toggleErrors - toggles0} packets with the wrong toggle`);
  if (port.races.length > races0) wrong.push(`${port.races.length - races0} stores into buffers in use (${port.races[races0].what})`);
  if (port.lateArms.length > late0) wrong.push(`${port.lateArms.length - late0} bulk IN armed late in a frame`);
  if (!sameCoding(host.lineCoding, expected)) wrong.push(`line coding ${show(host.lineCoding)}, set ${show(expected)}`);
  if (board.halted) wrong.push(`halted: ${JSON.stringify(board.halted)}`);
  return { wrong: wrong.join(' | '), failedVisibly: tolerated.length };
}

/** Runs every point of a control behaviour on one board: [{latencyUs, wrong, failedVisibly}]. */
export function sweepControl(behaviour, points, { revision = 2 } = {}) {
  const board = bootForControl(behaviour.hostOpts, { revision });
  return points.map((latencyUs, i) => ({ latencyUs, ...runControlPoint(board, behaviour, latencyUs, i) }));
}

/** Toggle-restart behaviours: the request that restarts the bulk IN toggle. */
export const TOGGLE_BEHAVIOURS = [
  { name: 'CLEAR_FEATURE(ENDPOINT_HALT, 0x82) with a bulk IN packet armed', request: (host) => host.clearHalt(0x82) },
  { name: 'SET_INTERFACE(1, 0) with a bulk IN packet armed', request: (host) => host.setInterface(1, 0) },
];

/**
 * One point of a toggle behaviour on a fresh board: the host reads one
 * packet of the start-up text (DATA0), so the next one is armed with DATA1,
 * then sends the request with the USB interrupt `latencyUs` late, and reads
 * the rest. Everything UART0 sent must arrive once, in order.
 */
export function runTogglePoint(behaviour, latencyUs, { revision = 2 } = {}) {
  const board = bootClock({ image: findImage(), chipRevision: revision, usb: {} });
  const host = board.usb.host, port = board.usb.port;
  host.pauseBulkIn();
  const wrong = [];
  if (!board.runUntil((b) => READING.test(b.console) && b.usb.configuredUs !== null && !host.controlBusy, 3000)) {
    return { board, wrong: 'no start-up reading' };
  }
  // One packet, then stop polling again.
  const packets0 = host.packets.length;
  host.resumeBulkIn();
  board.runUntil(() => host.packets.length > packets0, 50);
  host.pauseBulkIn();
  board.runMs(1);
  port.irqLatencyUs = latencyUs;
  behaviour.request(host);
  board.runUntil(() => !host.controlBusy, 100);
  host.resumeBulkIn();
  board.runUntil((b) => b.usbConsole.length >= b.console.length, 100);
  board.runMs(2);
  if (host.errors.length) wrong.push(host.errors.join('; '));
  if (host.toggleErrors) wrong.push(`${host.toggleErrors} packets dropped for their toggle`);
  if (port.races.length) wrong.push(`${port.races.length} stores into buffers in use (${port.races[0].what})`);
  if (port.lateArms.length) wrong.push(`${port.lateArms.length} bulk IN armed late in a frame`);
  if (board.usbConsole !== board.console) {
    wrong.push(`USB text ${board.usbConsole.length} bytes against UART0's ${board.console.length}`);
  }
  return { board, wrong: wrong.join(' | ') };
}
