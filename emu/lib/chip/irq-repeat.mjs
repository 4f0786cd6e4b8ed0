// An interrupt delivered back to back, each delivery the same instructions
// with the same effects, advanced many deliveries at a time with exactly
// the results of executing them.
//
// A held key keeps its GPIO level interrupt pending: the core takes it, the
// handler runs (about 110 instructions) and returns, and the core takes it
// again at once, about 640 times per emulated millisecond, until the key is
// let go; the thread code stands still meanwhile. From one delivery to the
// next nothing changes but a hold count in SRAM, the time and the cycle
// counters. Executing every delivery, the emulator runs a held key at a
// fraction of real time.
//
// So one delivery is recorded, from an exception entry to the next entry of
// the same handler: each instruction with the registers and flags before
// it, every memory access, its cycles. Then it is proven that the next
// delivery repeats it:
// - the core (registers, flags, modes, interrupt state), the NVIC latch, the
//   GPIO interrupt registers, the run loop's pending cycles and the XIP
//   cache's sets that the delivery touches are the same at its end as at
//   its start;
// - it touches only SRAM, the image's flash and the IO_BANK0 interrupt
//   registers (reads; INTR writes), whose state is in the comparison above;
// - the SRAM words that differ at its end from its start (the counters) are
//   followed through the instructions (taint tracking, with each
//   instruction's register, flag and address effects from thumb-effects.mjs):
//   no address, jump target or exception frame may depend on them, nothing
//   derived from them may be left in a register or a flag at the end, and
//   each instruction that uses them (with the branches that test them) is
//   kept, as the delivery's "slice".
// A delivery started from a state that matches the recorded start (the
// above, and the value of every SRAM word it reads before writing, counters
// apart) then does exactly what the recorded one did, except on the path
// the slice computes: so the slice alone is run for each delivery
// (rp2040js's semantics of its instructions, through the translator's own
// text of them), and a delivery whose slice takes a branch the other way
// is not advanced (it runs as usual, and is recorded afresh if need be).
//
// Advancing a delivery keeps the run loop's arithmetic: emulated time moves
// by each instruction's cycles in turn (the same floating point additions
// in the same order), and no delivery is advanced past a clock alarm, the
// end of the run or the loop's step budget, so every board event, predicate
// check and alarm comes at the instruction it comes at when executing. (The
// panels' pixel stream is the exception: its steps, which touch nothing a
// delivery reads, are made between the deliveries at their own times and
// cycles; see `advanceBeside`.) The
// cycle counters and the XIP cache's access and hit counters move by their
// sums, the counters in SRAM by the slice's results, and the words the
// delivery writes keep the values it leaves there.
//
// It is the translator's (runChecked calls `afterEntry` after each exception
// entry): with the translator off, the interpreter runs every delivery.
import { effects, isWide, FLAG_N, FLAG_Z, FLAG_C, FLAG_V } from './thumb-effects.mjs';
import { translateInstruction, conditionJs, REACHED_END } from './translator.mjs';
import { accountStep } from './interpret-step.mjs';
import { XIP_BASE } from './xip-cache.mjs';

const SRAM = 0x20000000;
const IO_BANK0 = 0x40014000;
const INTR0 = 0xf0; // INTR0..3, then PROC0_INTE0..3, PROC0_INTF0..3, PROC0_INTS0..3
const INTR3 = 0xfc;
const PROC0_INTS3 = 0x12c;
const EDGE_BITS = 0xcccccccc; // each pin's edge-low and edge-high latches in an INTR word
const SETS = 1024;
// A delivery longer than this is not recorded (the key's is about 110).
const MAX_INSTRUCTIONS = 2048;
// Entries of the same handler within this many cycles of each other count
// as back to back; a delivery is recorded only after this many in a row (a
// held key makes hundreds per millisecond; a timer or DMA handler entered
// twice in quick succession is not worth a recording).
const BACK_TO_BACK_CYCLES = 4096;
const BACK_TO_BACK_ENTRIES = 16;
// After a delivery that could not be proven to repeat, the next recording
// of that handler waits 2, 4, ... up to this many entries.
const MAX_BACKOFF = 4096;
// A plan whose start has not matched for this many entries in a row is
// dropped (its handler is recorded afresh).
const MAX_MISMATCHES = 8;
// The registers an exception entry stacks, and those its return restores.
const FRAME_REGISTERS = 0x500f; // R0-R3, R12, LR
const LR = 1 << 14;
const ALL_FLAGS = FLAG_N | FLAG_Z | FLAG_C | FLAG_V;
// SRAM is read and written here as words of the host's order, which is the
// chip's only on a little-endian host.
const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

class Failed extends Error {}
const fail = (why) => { throw new Failed(why); };

export class IrqRepeat {
  /**
   * @param {object} host the board: its rp2040, xip, translator, preempt,
   *   nvicLatch, run loop counters (activeCycles, extraCycles, nsPerCycle,
   *   stopFlag), and `repeatedInstructions`, which counts what is advanced
   */
  constructor(host) {
    this.host = host;
    this.rp = host.rp2040;
    this.core = this.rp.core;
    this.cache = host.xip;
    this.io = this.rp.findPeripheral(IO_BANK0);
    this.blTaken = this.core.blTaken;
    this.plans = new Map(); // handler address -> plan
    this.waits = new Map(); // handler address -> {left, backoff}
    this.lastPc = -1;
    this.lastCycles = -Infinity;
    this.inARow = 0; // entries of the last handler back to back
    // After `afterEntry`: is the core still right after the entry (the
    // caller goes on with the handler's first instruction), or did a
    // recording stop elsewhere (the caller returns the result to the loop)?
    this.atEntry = true;
    this.refused = false; // did `advance` stop at the slice of its first delivery?
    // beside: deliveries advanced while the panels' stream went on
    // (advanceBeside); streamSteps: the stream's steps made meanwhile.
    this.stats = { recordings: 0, plans: 0, advances: 0, deliveries: 0, beside: 0, streamSteps: 0, failures: {} };
    const sram = this.rp.sram;
    this.sramWords = new Uint32Array(sram.buffer, sram.byteOffset, sram.length >> 2);
  }

  /**
   * Right after an exception entry, with `n` steps left after the current
   * one: advances whole deliveries where they repeat, or records this one.
   * Returns the steps left (then `atEntry` says whether the core is still at
   * the entry) or REACHED_END.
   */
  afterEntry(n, until) {
    this.atEntry = true;
    const host = this.host, core = this.core;
    const tr = host.translator;
    if (!LITTLE_ENDIAN || tr === null || !tr.active || host.preempt !== null || host.stopFlag || core.blTaken !== this.blTaken) return n;
    const pc = core.registers[15];
    const backToBack = pc === this.lastPc && core.cycles - this.lastCycles < BACK_TO_BACK_CYCLES;
    this.inARow = backToBack ? this.inARow + 1 : 0;
    this.lastPc = pc;
    this.lastCycles = core.cycles;
    const plan = this.plans.get(pc);
    if (plan !== undefined) {
      if (this.matches(plan)) {
        const left = this.advance(plan, n, until);
        // The slice refused the very next delivery (a counter reached a
        // value its branch treats otherwise): like a start that does not match.
        if (!this.refused) { plan.mismatches = 0; return left; }
      }
      if (++plan.mismatches < MAX_MISMATCHES) return n;
      this.plans.delete(pc);
    }
    if (this.inARow < BACK_TO_BACK_ENTRIES || !this.mayRecord(pc)) return n;
    return this.record(pc, n, until);
  }

  mayRecord(pc) {
    const w = this.waits.get(pc);
    if (w === undefined || w.left <= 0) return true;
    w.left--;
    return false;
  }

  failed(pc, why) {
    this.stats.failures[why] = (this.stats.failures[why] ?? 0) + 1;
    const w = this.waits.get(pc) ?? { left: 0, backoff: 1 };
    w.backoff = Math.min(MAX_BACKOFF, w.backoff * 2);
    w.left = w.backoff;
    this.waits.set(pc, w);
  }

  // ------------------------------------------------------------ state
  /** The core, the loop's pending cycles, the NVIC latch, the XIP cache's scalars. */
  state() {
    const core = this.core, host = this.host, x = this.cache;
    const s = Array.from(core.registers);
    s.push(core.bankedSP, core.N, core.Z, core.C, core.V, core.PM, core.SPSEL, core.nPRIV, core.currentMode, core.IPSR,
      core.interruptNMIMask, core.pendingInterrupts, core.enabledInterrupts, ...core.interruptPriorities, core.pendingNMI,
      core.pendingPendSV, core.pendingSVCall, core.pendingSystick, core.interruptsUpdated, core.waiting,
      core.eventRegistered, core.VTOR, core.SHPR2, core.SHPR3, core.breakRewind,
      host.extraCycles, host.nsPerCycle, ...(host.nvicLatch ? host.nvicLatch.state() : []),
      x.ctrl, x.fast, x.last[0], x.last[1], x.misses, x.uncached, x.stallCycles, x.dmaStallCycles, x.dmaReading);
    return s;
  }

  /** Does the core stand where `plan` starts, so that the next delivery repeats it? */
  matches(plan) {
    const s = this.state(), p = plan.start;
    for (let i = 0; i < p.length; i++) if (s[i] !== p[i]) return false;
    const { tags, lru, data } = this.cache;
    for (const [set, t0, t1, l, d0, d1, d2, d3] of plan.sets) {
      const i = set << 1, j = set << 2;
      if (tags[i] !== t0 || tags[i + 1] !== t1 || lru[set] !== l ||
        data[j] !== d0 || data[j + 1] !== d1 || data[j + 2] !== d2 || data[j + 3] !== d3) return false;
    }
    // The GPIO interrupt registers it reads (reading them changes nothing).
    const io = this.io, ioReads = plan.ioReads;
    for (let k = 0; k < ioReads.length; k += 2) if (io.readUint32(ioReads[k]) !== ioReads[k + 1]) return false;
    const words = this.sramWords;
    const inputs = plan.inputs;
    for (let k = 0; k < inputs.length; k += 2) if (words[inputs[k]] !== inputs[k + 1]) return false;
    return true;
  }

  // ------------------------------------------------------------ recording
  /**
   * Runs the delivery the core has just entered, in rp2040js's interpreter
   * with the run loop's own steps (as the translator's runChecked makes
   * them), recording it; then tries to make a plan of it.
   */
  record(pc, n, until) {
    const host = this.host, core = this.core, rp = this.rp, clock = rp.clock, x = this.cache;
    const R = core.registers;
    this.stats.recordings++;
    const start = this.state();
    const tags0 = x.tags.slice(), lru0 = x.lru.slice(), data0 = x.data.slice();
    const counts0 = [x.counts[0], x.counts[1]];
    const cycles0 = core.cycles;
    const faults0 = host.resetFaults?.length ?? 0, warnings0 = host.emulatorWarnings?.length ?? 0;
    const log = []; // memory accesses: address, size, value, write
    // SRAM word index -> [value when first touched (before the access), was that touch a read?]
    const words = new Map();
    const sets = new Set();
    let odd = null; // the first access outside what a delivery may touch
    const sramEnd = SRAM + rp.sram.length;
    const codeEnd = XIP_BASE + host.translator.codeBytes;
    const touch = (a, size, write) => {
      if (a >= SRAM && a < sramEnd) {
        if (a & (size - 1)) { odd ??= `unaligned 0x${a.toString(16)}`; return; }
        const w = (a - SRAM) >>> 2;
        if (!words.has(w)) words.set(w, [this.sramWords[w], !write]);
      } else if (a >= XIP_BASE && a < codeEnd && !write) {
        sets.add(((a & 0xffffff) >>> 3) & (SETS - 1));
      } else if (a >= IO_BANK0 && a < IO_BANK0 + 0x1000 && size === 4 &&
        a - IO_BANK0 >= INTR0 && a - IO_BANK0 <= (write ? INTR3 : PROC0_INTS3)) {
        // The GPIO interrupt registers: reading them changes nothing, and
        // an INTR write without edge bits clears nothing (checked below).
      } else odd ??= `${write ? 'write' : 'read'} 0x${a.toString(16)}`;
    };
    const saved = ['readUint32', 'readUint16', 'readUint8', 'writeUint32', 'writeUint16', 'writeUint8'].map((name) => [name, rp[name]]);
    for (const [name, f] of saved) {
      const size = name.endsWith('32') ? 4 : name.endsWith('16') ? 2 : 1;
      rp[name] = name.startsWith('read')
        ? (address) => { const a = address >>> 0; touch(a, size, false); const v = f.call(rp, address); log.push(a, size, v, 0); return v; }
        : (address, value) => { const a = address >>> 0; touch(a, size, true); f.call(rp, address, value); log.push(a, size, value, 1); };
    }
    const trace = [];
    let left = n, result, why = null;
    // The panels' pixel stream, taken aside: its steps are made between the
    // instructions at their own times, as the step of each would make them,
    // and touch nothing the delivery reads (see `advanceBeside`).
    let stream = host.stream != null && clock.nextAlarm !== null && clock.nextAlarm === host.stream.pacer.alarm
      ? host.stream.beginAwake() : null;
    try {
      for (let first = true; ; first = false) {
        let checked = first;
        if (!first) {
          if (left <= 0 || host.stopFlag || core.waiting || !host.translator.active) { result = left; why = 'interrupted'; break; }
          left--;
          if (core.interruptsUpdated) {
            checked = true;
            const at = log.length;
            if (core.checkForInterrupts()) {
              core.waiting = false;
              trace.push({ entry: true, log: at, end: log.length });
              if (R[15] === pc) { result = left; break; } // the next delivery: done
            }
          }
        }
        const insn = { entry: false, pc: R[15], regs: R.slice(), N: core.N, Z: core.Z, C: core.C, V: core.V, ipsr: core.IPSR,
          log: log.length, end: 0, pcAfter: 0, returned: false, c: 0 };
        let c;
        if (checked) {
          // the interpreter's step after the check runChecked makes
          const due = core.interruptsUpdated;
          core.interruptsUpdated = false;
          c = core.executeInstruction();
          if (due) core.interruptsUpdated = true;
        } else c = core.executeInstruction();
        insn.end = log.length;
        insn.pcAfter = R[15];
        insn.returned = core.IPSR !== insn.ipsr;
        insn.c = c + host.extraCycles;
        trace.push(insn);
        const alarm = clock.nextAlarm;
        const t = clock.nanosCounter + insn.c * host.nsPerCycle;
        const alarmDue = alarm !== null && alarm.nanos <= t;
        // Where this step ends the recording, the stream goes back into the
        // alarm list first, so that the step's tick makes the stream's steps
        // due in it in their order with the rest, as the run loop would.
        const streamDue = stream !== null && (alarmDue || t >= until || !stream.plainThrough(t));
        if (streamDue) { stream.end(); stream = null; }
        if (accountStep(host, clock, c) >= until) { result = REACHED_END; why = 'end of run'; break; }
        if (alarmDue || streamDue) { result = left; why = 'alarm'; break; }
        if (stream !== null && stream.next <= clock.nanosCounter) {
          const now = clock.nanosCounter, active = host.activeCycles;
          while (stream.next <= now) { stream.step(active); this.stats.streamSteps++; }
          clock.nanosCounter = now;
        }
        if (trace.length > MAX_INSTRUCTIONS) { result = left; why = 'too long'; break; }
      }
    } finally {
      for (const [name, f] of saved) rp[name] = f;
      if (stream !== null) stream.end();
    }
    if (why === null && odd !== null) why = odd;
    if (why === null && ((host.resetFaults?.length ?? 0) !== faults0 || (host.emulatorWarnings?.length ?? 0) !== warnings0)) why = 'fault';
    if (why !== null) {
      this.failed(pc, why.split(' ')[0]);
      this.atEntry = false;
      return result;
    }
    // At the next entry of the same handler: can the next delivery repeat this one?
    let plan;
    try {
      plan = this.plan({ pc, start, tags0, lru0, data0, counts0, cycles0, trace, log, words, sets });
    } catch (e) {
      if (!(e instanceof Failed)) throw e;
      this.failed(pc, e.message.split(' ')[0]);
      return left;
    }
    this.waits.delete(pc);
    this.plans.set(pc, plan);
    this.stats.plans++;
    return this.matches(plan) ? this.advance(plan, left, until) : left;
  }

  /** The plan of a recorded delivery, or throws Failed with the reason it may not repeat. */
  plan({ pc, start, tags0, lru0, data0, counts0, cycles0, trace, log, words, sets }) {
    const core = this.core, x = this.cache;
    const end = this.state();
    for (let i = 0; i < start.length; i++) if (start[i] !== end[i]) fail(`state ${i}`);
    const setList = [];
    for (const set of sets) {
      const i = set << 1, j = set << 2;
      if (x.tags[i] !== tags0[i] || x.tags[i + 1] !== tags0[i + 1] || x.lru[set] !== lru0[set]) fail('cache');
      for (let k = 0; k < 4; k++) if (x.data[j + k] !== data0[j + k]) fail('cache');
      setList.push([set, tags0[i], tags0[i + 1], lru0[set], data0[j], data0[j + 1], data0[j + 2], data0[j + 3]]);
    }
    // The counters: words the delivery leaves changed.
    const sram = this.sramWords;
    const varying = [];
    for (const [w, [v]] of words) if (sram[w] !== v) varying.push(w);
    const slice = this.follow(trace, log, varying);
    // The GPIO interrupt registers: each read the same throughout (nothing
    // here changes them), INTR written without edge bits.
    const ioValues = new Map();
    for (let k = 0; k < log.length; k += 4) {
      const a = log[k];
      if (a < IO_BANK0 || a >= IO_BANK0 + 0x1000) continue;
      const offset = a - IO_BANK0, v = log[k + 2] >>> 0;
      if (log[k + 3]) { if (v & EDGE_BITS) fail('edge'); continue; }
      if (ioValues.has(offset) && ioValues.get(offset) !== v) fail('io');
      ioValues.set(offset, v);
    }
    const ioReads = [];
    for (const [offset, v] of ioValues) ioReads.push(offset, v);
    const inputs = [], writes = [];
    // Words read before written, counters apart, must hold the same values
    // next time; the others keep what the delivery leaves in them.
    for (const [w, [v, read]] of words) {
      if (varying.includes(w)) continue;
      if (read) inputs.push(w, v);
      else writes.push(w, sram[w]);
    }
    const nsPerCycle = this.host.nsPerCycle;
    const insns = trace.filter((t) => !t.entry);
    const dts = new Float64Array(insns.map((t) => t.c * nsPerCycle));
    const active = insns.reduce((sum, t) => sum + t.c, 0);
    // The run loop's cycle count after each instruction, from the delivery's start.
    const cyclePrefix = new Float64Array(insns.length);
    insns.reduce((sum, t, i) => (cyclePrefix[i] = sum + t.c), 0);
    const plan = {
      pc, start, sets: setList, ioReads: Uint32Array.from(ioReads), inputs: Uint32Array.from(inputs), writes: Uint32Array.from(writes),
      varying: Uint32Array.from(varying), run: slice.run, steps: insns.length, dts, active, cyclePrefix,
      coreCycles: core.cycles - cycles0, accesses: x.counts[0] - counts0[0], hits: x.counts[1] - counts0[1], mismatches: 0,
    };
    // The slice must give what the delivery just did: from the counters'
    // values at its start to those it left.
    const after = Uint32Array.from(varying, (w) => words.get(w)[0]);
    let same;
    try {
      same = plan.run(after) && varying.every((w, i) => after[i] === sram[w]);
    } catch {
      same = false; // (an instruction's text that needs more than registers and flags)
    }
    if (!same) fail('slice');
    return plan;
  }

  /**
   * Follows the counters (SRAM word indices `varying`) through the
   * recorded delivery; returns the slice, as `run(values)`: the counters'
   * values after one more delivery from `values`, or null where that
   * delivery would take another path. Throws Failed where the counters
   * reach an address, a jump, an exception frame or the end state.
   */
  follow(trace, log, varying) {
    const index = new Map(varying.map((w, i) => [w, i]));
    let T = 0, TF = 0; // tainted registers, tainted flags
    const tainted = new Set(varying); // SRAM words holding counter-derived values now
    const ops = [];
    const wordOf = (a) => (a >= SRAM && a < SRAM + this.rp.sram.length ? (a - SRAM) >>> 2 : -1);
    for (let k = 0; k < trace.length; k++) {
      const t = trace[k];
      const accesses = [];
      for (let i = t.log; i < t.end; i += 4) accesses.push(i);
      if (t.entry) {
        if (T & FRAME_REGISTERS || TF) fail('frame');
        for (const i of accesses) if (log[i + 3]) tainted.delete(wordOf(log[i]));
        T &= ~LR;
        continue;
      }
      const address = t.pc & ~1;
      // (Code in SRAM would have to be read from there: not followed.)
      if (address < XIP_BASE || address + 4 > XIP_BASE + this.host.translator.codeBytes) fail('code');
      const opcode = this.host.translator.half(address);
      const wide = isWide(opcode);
      const opcode2 = wide ? this.host.translator.half(address + 2) : 0;
      const e = effects(opcode, opcode2);
      if (e === null) fail(`instruction ${opcode.toString(16)}`);
      if (e.address & T) fail('address');
      if (e.target & T) fail('jump');
      // Its data accesses: after the fetch of its halfwords.
      const data = accesses.slice(wide ? 2 : 1);
      if (t.returned) {
        // An exception return: the frame and anything popped are restored as stored.
        for (const i of data) if (!log[i + 3] && tainted.has(wordOf(log[i]))) fail('frame');
        for (const i of data) if (log[i + 3]) fail('return');
        T &= ~(e.writes | FRAME_REGISTERS);
        TF = 0;
        continue;
      }
      const usesTaint = (e.reads & T) !== 0 || (e.flagsIn & TF) !== 0;
      if (e.mem === null) {
        if (e.branch === 'cond') {
          if (e.flagsIn & TF) ops.push(this.branchOp(t, opcode, TF));
          continue;
        }
        if (usesTaint) {
          ops.push(this.aluOp(t, opcode, opcode2, e, T, TF));
          T |= e.writes;
          TF |= e.flagsOut;
        } else {
          T &= ~e.writes;
          TF &= ~e.flagsOut;
        }
        continue;
      }
      // A load or a store: registers in ascending order against addresses in ascending order.
      const list = e.mem.list !== 0 ? e.mem.list : e.mem.store ? 1 << e.mem.data : e.writes;
      const regs = [];
      for (let r = 0; r < 16; r++) if (list & (1 << r)) regs.push(r);
      const moved = data.slice().sort((a, b) => (log[a] >>> 0) - (log[b] >>> 0));
      if (moved.length !== regs.length) fail('accesses');
      const base = e.writes & ~list; // a written-back base: from an address register, so not tainted
      T &= ~base;
      for (let m = 0; m < regs.length; m++) {
        const i = moved[m], r = regs[m], w = wordOf(log[i]);
        if (e.mem.store) {
          if (T & (1 << r)) {
            if (w < 0 || log[i + 1] !== 4 || !index.has(w)) fail('store');
            tainted.add(w);
            ops.push(this.storeOp(r, index.get(w)));
          } else if (tainted.has(w)) {
            if (log[i + 1] !== 4) fail('store');
            tainted.delete(w);
            ops.push(this.constOp(index.get(w), log[i + 2] >>> 0));
          }
        } else if (w >= 0 && tainted.has(w)) {
          if (log[i + 1] !== 4 || r === 15) fail('load');
          ops.push(this.loadOp(r, index.get(w)));
          T |= 1 << r;
        } else T &= ~(1 << r);
      }
    }
    if (T & 0x7fff || TF) fail('left');
    for (const w of tainted) if (!index.has(w)) fail('word');
    // One function: the counters W in, their values after the delivery out
    // (in place); false where a branch would go the other way.
    const body = `"use strict";\nreturn function slice(W) {\n${ops.join('\n')}\nreturn true;\n};`;
    let make;
    try {
      make = new Function('core', 'R', body);
    } catch {
      fail('slice');
    }
    const run = make(Object.create(Object.getPrototypeOf(this.core)), new Uint32Array(16));
    return { run };
  }

  // The slice's operations, as code over R (the tainted registers), core's
  // flags (the tainted ones) and W (the counters); an input the counters do
  // not reach is the constant recorded for it.
  loadOp(r, w) { return `R[${r}] = W[${w}];`; }
  storeOp(r, w) { return `W[${w}] = R[${r}];`; }
  constOp(w, value) { return `W[${w}] = ${value};`; }

  /** Flag inputs the counters do not reach, set to their recorded values. */
  flagsOf(t, flagsIn, TF) {
    const out = [];
    for (const [bit, name] of [[FLAG_N, 'N'], [FLAG_Z, 'Z'], [FLAG_C, 'C'], [FLAG_V, 'V']]) {
      if (flagsIn & bit && !(TF & bit)) out.push(`core.${name} = ${t[name]};`);
    }
    return out.join(' ');
  }

  /** A conditional branch testing tainted flags: it must go the way it went. */
  branchOp(t, opcode, TF) {
    const cond = (opcode >> 8) & 0xf;
    const taken = t.pcAfter !== ((t.pc + 2) >>> 0);
    return `${this.flagsOf(t, ALL_FLAGS, TF)}\nif ((${conditionJs(cond)}) !== ${taken}) return false;`;
  }

  /** An instruction on registers and flags with tainted inputs: rp2040js's semantics as the translator writes them. */
  aluOp(t, opcode, opcode2, e, T, TF) {
    const insn = translateInstruction(opcode, opcode2, t.pc);
    if (insn === null || insn.kind !== 'alu') fail('alu');
    const inputs = [];
    for (let r = 0; r < 15; r++) if (e.reads & ~T & (1 << r)) inputs.push(`R[${r}] = ${t.regs[r]};`);
    if (e.pcRead) inputs.push(`R[15] = ${(t.pc + 2) >>> 0};`);
    return `${inputs.join(' ')} ${this.flagsOf(t, e.flagsIn, TF)}\n{ let c = 1, tk = false; ${insn.js} }`;
  }

  // ------------------------------------------------------------ advancing
  /**
   * Advances whole deliveries of `plan` from the entry the core stands at,
   * as many as fit before the next clock alarm, the end of the run and the
   * step budget `n`, and whose slice goes the recorded way. Returns the
   * steps left.
   */
  advance(plan, n, until) {
    const host = this.host, clock = this.rp.clock, core = this.core, x = this.cache;
    const steps = plan.steps;
    const most = Math.floor(n / steps);
    if (most <= 0) return n;
    const sram = this.sramWords, varying = plan.varying;
    let values = Uint32Array.from(varying, (w) => sram[w]);
    let work = new Uint32Array(values.length);
    let t = clock.nanosCounter;
    let k = 0;
    this.refused = false;
    // The panels' pixel stream goes on beside the deliveries: it touches
    // nothing they read, so its steps are made between them at their own
    // times (dma-stream.mjs), and only the next other event bounds them.
    const awake = host.stream != null ? this.awakeStream(plan, t, until) : null;
    if (awake !== null) return this.advanceBeside(awake, plan, n, until, most, values, work);
    const alarm = clock.nextAlarm;
    const limit = alarm !== null && alarm.nanos < until ? alarm.nanos : until;
    while (k < most) {
      // How many deliveries' time fits before the alarm or the end of the run.
      let fit = 0, single = 0; // (single: the time after one delivery, added instruction by instruction)
      const jump = timeJump(plan, t);
      if (jump !== null) {
        // Within one binade of the clock each delivery adds the same exact amount.
        const top = Math.min(limit, jump.top);
        fit = Math.min(most - k, Math.max(0, Math.floor((top - t) / jump.step)));
        while (fit > 0 && !(t + fit * jump.step < top)) fit--;
        while (fit < most - k && t + (fit + 1) * jump.step < top) fit++;
      }
      if (fit === 0) {
        // Each instruction's time in turn, as the loop adds it; the alarm
        // or the end of the run falls due at the first that reaches it.
        let u = t, i = 0;
        const dts = plan.dts, count = dts.length;
        for (; i < count; i++) {
          u += dts[i];
          if (u >= limit) break;
        }
        if (i < count) break;
        fit = 1;
        single = u;
      }
      let done = 0;
      for (; done < fit; done++) {
        work.set(values);
        if (!plan.run(work)) break;
        const swap = values; values = work; work = swap;
      }
      k += done;
      if (single === 0) t += done * jump.step;
      else if (done === 1) t = single;
      if (done < fit) { this.refused = k === 0; break; }
    }
    if (k === 0) return n;
    clock.nanosCounter = t;
    return this.commit(plan, k, host.activeCycles, values, n);
  }

  /** `k` deliveries of `plan` advanced to the clock's time: the counters, SRAM, the steps left. */
  commit(plan, k, active0, values, n) {
    const host = this.host, core = this.core, x = this.cache, sram = this.sramWords, varying = plan.varying;
    core.cycles += k * plan.coreCycles;
    host.activeCycles = active0 + k * plan.active;
    x.counts[0] += k * plan.accesses;
    x.counts[1] += k * plan.hits;
    const writes = plan.writes;
    for (let j = 0; j < writes.length; j += 2) sram[writes[j]] = writes[j + 1];
    for (let j = 0; j < varying.length; j++) sram[varying[j]] = values[j];
    host.repeatedInstructions += k * plan.steps;
    this.stats.advances++;
    this.stats.deliveries += k;
    return n - k * plan.steps;
  }

  /**
   * The panels' stream, taken beside the deliveries (its frame alarm out of
   * the clock's list), where a step of it falls due before the next other
   * event and the deliveries' times are exact whole jumps; else null.
   */
  awakeStream(plan, t, until) {
    const alarm = this.rp.clock.nextAlarm;
    if (alarm === null || alarm !== this.host.stream.pacer.alarm || !(alarm.nanos < until)) return null;
    if (timeJump(plan, t) === null) return null;
    return this.host.stream.beginAwake();
  }

  /**
   * `advance` beside the stream: delivery after delivery, each with the
   * stream's steps that fall due within it, made with the cycle count of
   * the instruction whose step passes them (the jump's `prefix` finds it,
   * `plan.cyclePrefix` gives its count), up to the next
   * other event, the end of the run, the step budget, the end of t's
   * binade, a slice that goes the other way or a step of the stream that is
   * not its own to make (the channel's last write).
   */
  advanceBeside(awake, plan, n, until, most, values, work) {
    const host = this.host, clock = this.rp.clock;
    const other = clock.nextAlarm;
    const limit = Math.min(other !== null ? other.nanos : Infinity, until);
    const t0 = clock.nanosCounter;
    const jump = timeJump(plan, t0);
    const { step, ulp, prefix } = jump;
    const top = Math.min(limit, jump.top);
    const active0 = host.activeCycles;
    const cycles = plan.cyclePrefix, count = prefix.length;
    let t = t0, k = 0;
    while (k < most && t + step < top) {
      const end = t + step;
      if (!awake.plainThrough(end)) break;
      work.set(values);
      if (!plan.run(work)) { this.refused = k === 0; break; }
      const swap = values; values = work; work = swap;
      // The stream's steps within this delivery: each at the first of its
      // instructions whose time reaches the step's.
      const base = active0 + k * plan.active;
      let i = 0;
      while (awake.next <= end) {
        const d = (awake.next - t) / ulp; // exact: t and the step's time share a binade
        while (i < count - 1 && prefix[i] < d) i++;
        awake.step(base + cycles[i]);
        this.stats.streamSteps++;
      }
      t = end;
      k++;
    }
    awake.end();
    clock.nanosCounter = t;
    if (k === 0) { host.activeCycles = active0; return n; }
    this.stats.beside += k;
    return this.commit(plan, k, active0, values, n);
  }
}

// The clock's time as the loop keeps it: each instruction adds its cycles
// times the period, rounded to the time's precision (to nearest, ties to
// even). Within one binade [2^e, 2^(e+1)) that precision is a fixed ulp, so
// each addition moves the time by its own whole number of ulps, the same
// from any starting time, unless it falls exactly half-way (then the
// parity of the time decides): a delivery moves it by their sum.
const f64 = new Float64Array(1);
const u32 = new Uint32Array(f64.buffer);
const HIGH = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1 ? 1 : 0;

/**
 * {step, top}: what one delivery of `plan` (its instructions' times `dts`)
 * adds to time `t`, and the end of t's binade; null where that is not exact.
 */
export function timeJump(plan, t) {
  if (!(t >= 1) || !Number.isFinite(t)) return null;
  f64[0] = t;
  const exponent = (u32[HIGH] >>> 20) & 0x7ff;
  const cached = plan.jump;
  if (cached !== undefined && cached.exponent === exponent) return cached.ok ? cached : null;
  const ulp = 2 ** (exponent - 1075);
  let ulps = 0, ok = true;
  // prefix[i]: the ulps the delivery's first i + 1 instructions add (where
  // in a delivery a time falls).
  const prefix = new Float64Array(plan.dts.length);
  plan.dts.forEach((dt, i) => {
    const x = dt / ulp; // exact: a power of two
    const whole = Math.floor(x), part = x - whole;
    if (part === 0.5) ok = false;
    ulps += part > 0.5 ? whole + 1 : whole;
    prefix[i] = ulps;
  });
  const jump = { exponent, ok: ok && ulps > 0 && ulps < 2 ** 52, step: ulps * ulp, top: 2 ** (exponent - 1022), ulp, prefix };
  plan.jump = jump;
  return jump.ok ? jump : null;
}
