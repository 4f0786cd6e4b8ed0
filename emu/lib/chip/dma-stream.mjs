// Bulk time advance while the core sleeps and a DMA channel feeds a PL022.
//
// Step by step, every frame of such a transfer costs the run loop two sleep
// steps, each through the clock's alarm list and rp2040js's peripheral code:
// the byte's end on the bus (the PL022 takes the next byte from its FIFO,
// which raises the transmit request), and the DMA's write a few cycles
// later (which fills the FIFO again and drops the request). Nothing else
// happens on the chip meanwhile: the core is asleep, so the select and D/C
// lines cannot change, and any other event is an alarm of its own.
//
// Byte-wide channels feed 8-bit frames; halfword channels 16-bit ones,
// with or without the channel's byte swap (BSWAP).
//
// `advance` makes the same two steps for frame after frame in a tight loop,
// with the same arithmetic as the run loop's sleep branch and the same
// callbacks into the board (the byte's end and start), so the bytes, their
// times, the cycle counts and every device's view come out exactly as step
// by step. It stops, and leaves the two alarms linked as the run loop would
// have them, as soon as a step is not of that kind: another alarm due in
// the same tick or before, the end of the run, the run loop's budget of
// steps, a stop request, or the channel's last transfer (which raises the
// interrupt and wakes the core).

import { DREQ_TO_WRITE_CYCLES } from './dma.mjs';
import { frameNs } from './pl022.mjs';

const SRAM_START = 0x20000000;
const SRAM_END = 0x20042000;
const SSPDR_OFFSET = 0x08;
const TXDMAE = 1 << 1;
const RXDMAE = 1 << 0;
const SSPTXINTR = 1 << 3;
const SSPRXINTR = 1 << 2;
const SSPRORINTR = 1 << 0;
const INCR_READ = 1 << 4;
const INCR_WRITE = 1 << 5;
const BSWAP = 1 << 22;
// What the run loop's sleep branch adds past an alarm so that the tick
// fires it for sure (chip/run-loop.mjs).
export const SLEEP_TICK_NUDGE_NS = 1e-3;

/** Links `alarm` to fire at the absolute time `nanos`, where `clock.linkAlarm` would put it. */
function linkAt(clock, alarm, nanos) {
  alarm.nanos = nanos;
  let item = clock.nextAlarm;
  let last = null;
  while (item && item.nanos < nanos) { last = item; item = item.next; }
  if (last) last.next = alarm;
  else clock.nextAlarm = alarm;
  alarm.next = item;
  alarm.scheduled = true;
}

export const FALL_THROUGH = 0;
export const LEAVE = 1;

export class SpiDmaStream {
  /**
   * @param {object} o
   * @param {RP2040} o.rp the chip
   * @param {number} o.spiIndex which PL022 (0 or 1)
   * @param {object} o.pacer what `paceFrames` returned for that PL022
   * @param {object} o.host the run loop's state: `sleepCycles` (read and
   *   written), `activeCycles` (written while the core is awake) and
   *   `stopFlag` (read)
   * @param {() => boolean} [o.quiet] do the frames now on the bus raise no
   *   board event (pixel data, not commands)? Only then does the stream go
   *   on beside a core that is awake (`beginAwake`).
   */
  constructor({ rp, spiIndex, pacer, host, quiet = () => false }) {
    this.rp = rp;
    this.quiet = quiet;
    this.spi = rp.spi[spiIndex];
    this.pacer = pacer;
    this.host = host;
    this.dataRegister = (spiIndex ? 0x40040000 : 0x4003c000) + SSPDR_OFFSET;
    this.stats = { calls: 0, bytes: 0 };
  }

  /** The channel feeding the PL022's transmit FIFO from memory, if one is. */
  feedingChannel() {
    const { rp, spi } = this;
    let found = null;
    for (const ch of rp.dma.channels) {
      if (!ch.active || ch.treq !== spi.dreq.tx) continue;
      if (found) return null; // two answer the request: left to the run loop
      if (ch.writeAddr !== this.dataRegister || ch.ringMask) return null;
      if (ch.dataSize !== 1 && !(ch.dataSize === 2 && (ch.readAddr & 1) === 0)) return null;
      if ((ch.ctrl & (INCR_READ | INCR_WRITE)) !== INCR_READ) return null;
      found = ch;
    }
    return found;
  }

  /**
   * Makes run-loop sleep steps while the state is the steady one: the
   * PL022's frame alarm next, its FIFO full, its request low, the channel
   * idle. Called from the run loop's sleep branch with `n`, the loop's step
   * budget after the check for the current step. Returns `{n, result}`:
   * FALL_THROUGH (the current step is the run loop's own to make, nothing
   * or some steps done), or LEAVE (the run loop leaves its inner loop: its
   * time is up, or the check of the step after the last one made failed).
   */
  /**
   * The channel that feeds the PL022 when the state is the steady one: the
   * PL022's frame alarm next, its FIFO full, its request low, the channel
   * idle with two transfers or more to go, from SRAM; else null.
   */
  steadyChannel() {
    const { rp, spi, pacer } = this;
    if (rp.clock.nextAlarm !== pacer.alarm || !spi.txFIFO.full || !spi.busy || spi.intEnable) return null;
    if (!(spi.dmaControl & TXDMAE) || spi.dmaControl & RXDMAE) return null;
    if (rp.dma.dreq[spi.dreq.tx]) return null;
    const ch = this.feedingChannel();
    if (!ch || ch.dmaPending || ch.transCount < 2) return null;
    const readStart = ch.readAddr >>> 0;
    if (readStart < SRAM_START || readStart + ch.transCount * ch.dataSize > SRAM_END) return null;
    return ch;
  }

  advance(untilNanos, n) {
    const { rp, spi, pacer, host } = this;
    const { clock } = rp;
    const spiAlarm = pacer.alarm;
    const none = { n, result: FALL_THROUGH };
    const ch = this.steadyChannel();
    if (ch === null || spiAlarm.nanos > untilNanos) return none;
    const { dma } = rp;
    const treq = spi.dreq.tx;

    this.stats.calls++;
    const clkSys = rp.clkSys;
    const byteNs = frameNs(spi);
    const swap = (ch.ctrl & BSWAP) !== 0;
    const writeNs = (DREQ_TO_WRITE_CYCLES * 1e9) / clkSys;
    const { sram } = rp;
    const tx = spi.txFIFO, rx = spi.rxFIFO;
    const dmaAlarm = ch.transferAlarm;
    const dreq = dma.dreq;
    const { onStart, onEnd } = pacer;
    const mask = (1 << spi.dataBits) - 1;
    const size = ch.dataSize;

    // The frame alarm leaves the list; the rest are other events.
    clock.nextAlarm = spiAlarm.next;
    let endAt = spiAlarm.nanos; // the byte on the bus ends
    let writeAt = 0; // the channel's write lands (once requested)
    let phase = 0; // 0: the byte's end is next; 1: the DMA write is next
    let result = FALL_THROUGH;
    for (;;) {
      const at = phase === 0 ? endAt : writeAt;
      if (at > untilNanos) break;
      // The run loop's sleep step: to the alarm and a nudge past it.
      const now = clock.nanosCounter;
      const delta = Math.max(0, at - now);
      const target = now + (delta + SLEEP_TICK_NUDGE_NS);
      const other = clock.nextAlarm;
      if (other && other.nanos <= target) break;
      if (phase === 1 && ch.transCount < 2) break; // the last write is the run loop's
      host.sleepCycles += (delta * clkSys) / 1e9;
      clock.nanosCounter = at;
      // (The two steps written out here as `byteEnd` and `dmaWrite` do them:
      // this loop carries the panels while the core sleeps, and with the calls
      // the time page ran about 5 % slower.)
      if (phase === 0) {
        // The byte leaves the bus; the PL022 receives a byte back and takes
        // the next one from its FIFO, which makes room: the request rises.
        onEnd(pacer.value);
        spi.busy = false;
        if (!rx.full) rx.push(0);
        else spi.intRaw |= SSPRORINTR;
        spi.intRaw &= ~SSPTXINTR; // still 8 in the FIFO: above half
        if (rx.itemCount >= rx.size / 2) spi.intRaw |= SSPRXINTR;
        else spi.intRaw &= ~SSPRXINTR;
        const value = tx.pull();
        spi.busy = true;
        pacer.value = value;
        onStart(value);
        endAt = at + byteNs;
        dreq[treq] = true;
        writeAt = at + writeNs;
        phase = 1;
      } else {
        // The channel's write fills the FIFO again: the request drops.
        const from = ch.readAddr - SRAM_START;
        if (size === 1) {
          const byte = sram[from];
          spi.rawWriteValue = (byte | (byte << 8) | (byte << 16) | (byte << 24)) >>> 0;
        } else {
          const half = swap ? (sram[from] << 8) | sram[from + 1] : sram[from] | (sram[from + 1] << 8);
          spi.rawWriteValue = half | (half << 16);
        }
        tx.push(spi.rawWriteValue & mask);
        dreq[treq] = false;
        ch.readAddr += size;
        ch.transCount--;
        this.stats.bytes += size;
        phase = 0;
      }
      clock.nanosCounter = target;
      if (target >= untilNanos) { result = LEAVE; break; }
      if (!(n-- > 0 && !host.stopFlag)) { result = LEAVE; break; }
    }
    // Back into the list as the run loop would have linked them: the frame
    // alarm first, then the channel's write scheduled in the same step.
    linkAt(clock, spiAlarm, endAt);
    if (phase === 1) {
      ch.dmaPending = true;
      ch.dmaDueNanos = writeAt;
      linkAt(clock, dmaAlarm, writeAt);
    }
    return { n, result };
  }

  /**
   * The stream beside a core that is awake, for an interrupt's deliveries
   * advanced at once (irq-repeat.mjs): null unless the state is the steady
   * one and the frames are quiet. Takes the PL022's frame alarm out of the
   * clock's list (so that `clock.nextAlarm` is the next other event) until
   * `end`. Between them the session makes the stream's steps at their own
   * times, as the clock's tick makes them when an instruction's step
   * passes them: each alarm's callback sees the clock at the alarm's time,
   * and the run loop's cycle count as the instruction that passes it
   * leaves it, so the bytes, their times and cycles, and every device's
   * view are those of the steps made one by one.
   */
  beginAwake() {
    const ch = this.steadyChannel();
    if (ch === null || !this.quiet()) return null;
    return new AwakeStream(this, ch);
  }
}

/** The byte on the bus ends: the PL022 receives one back and takes the next from its FIFO. */
function byteEnd(spi, pacer) {
  const rx = spi.rxFIFO;
  pacer.onEnd(pacer.value);
  spi.busy = false;
  if (!rx.full) rx.push(0);
  else spi.intRaw |= SSPRORINTR;
  spi.intRaw &= ~SSPTXINTR; // still 8 in the FIFO: above half
  if (rx.itemCount >= rx.size / 2) spi.intRaw |= SSPRXINTR;
  else spi.intRaw &= ~SSPRXINTR;
  const value = spi.txFIFO.pull();
  spi.busy = true;
  pacer.value = value;
  pacer.onStart(value);
}

/**
 * The channel's write fills the FIFO again (as rp2040js writes a byte or
 * halfword to a peripheral: repeated across the word). Returns the bytes moved.
 */
function dmaWrite(spi, ch, sram, swap) {
  const size = ch.dataSize;
  const from = ch.readAddr - SRAM_START;
  if (size === 1) {
    const byte = sram[from];
    spi.rawWriteValue = (byte | (byte << 8) | (byte << 16) | (byte << 24)) >>> 0;
  } else {
    const half = swap ? (sram[from] << 8) | sram[from + 1] : sram[from] | (sram[from + 1] << 8);
    spi.rawWriteValue = half | (half << 16);
  }
  spi.txFIFO.push(spi.rawWriteValue & ((1 << spi.dataBits) - 1));
  ch.readAddr += size;
  ch.transCount--;
  return size;
}

class AwakeStream {
  constructor(stream, ch) {
    const { rp, spi, pacer } = stream;
    this.stream = stream;
    this.ch = ch;
    this.clock = rp.clock;
    this.byteNs = frameNs(spi);
    this.writeNs = (DREQ_TO_WRITE_CYCLES * 1e9) / rp.clkSys;
    this.swap = (ch.ctrl & BSWAP) !== 0;
    this.phase = 0; // 0: the byte's end is next; 1: the DMA write is next
    this.endAt = pacer.alarm.nanos;
    this.writeAt = 0;
    this.clock.nextAlarm = pacer.alarm.next;
  }

  /** The time of the stream's next step. */
  get next() { return this.phase === 0 ? this.endAt : this.writeAt; }

  /**
   * Can the session make every step due at or before `t` (the last write
   * of the channel raises its interrupt: the run loop's to make)?
   */
  plainThrough(t) {
    let phase = this.phase, endAt = this.endAt, writeAt = this.writeAt, left = this.ch.transCount;
    for (;;) {
      const at = phase === 0 ? endAt : writeAt;
      if (at > t) return true;
      if (phase === 1 && left < 2) return false;
      if (phase === 0) { writeAt = at + this.writeNs; endAt = at + this.byteNs; phase = 1; } else { left--; phase = 0; }
    }
  }

  /** Makes the next step, with the run loop's cycle count `active` as the instruction that passes it leaves it. */
  step(active) {
    const { stream, clock, ch } = this;
    const { rp, spi, pacer, host } = stream;
    const at = this.next;
    host.activeCycles = active;
    clock.nanosCounter = at;
    if (this.phase === 0) {
      byteEnd(spi, pacer);
      this.endAt = at + this.byteNs;
      rp.dma.dreq[spi.dreq.tx] = true;
      this.writeAt = at + this.writeNs;
      this.phase = 1;
    } else {
      stream.stats.bytes += dmaWrite(spi, ch, rp.sram, this.swap);
      rp.dma.dreq[spi.dreq.tx] = false;
      this.phase = 0;
    }
  }

  /** Back into the clock's list as the run loop would have them. */
  end() {
    const { stream, clock, ch } = this;
    linkAt(clock, stream.pacer.alarm, this.endAt);
    if (this.phase === 1) {
      ch.dmaPending = true;
      ch.dmaDueNanos = this.writeAt;
      linkAt(clock, ch.transferAlarm, this.writeAt);
    }
  }
}
