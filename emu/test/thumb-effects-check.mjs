#!/usr/bin/env node
// The table of instruction effects (lib/chip/thumb-effects.mjs) proven
// against rp2040js's interpreter: every first halfword (and 32-bit forms over
// a sample of second halfwords) executed by a bare core whose memory is a
// mock: a read returns a fixed hash of its address, a write is recorded, the
// fetch returns the instruction under test. For each described instruction
// and each random register/flag state:
//   1. registers outside `writes` and flags outside `flagsOut` end unchanged,
//      the PC steps past the instruction unless it branches;
//   2. changing a register outside reads|address|target, or a flag outside
//      flagsIn, changes nothing observable (registers, flags, next PC, cycles,
//      the list of memory accesses with addresses, sizes and written values);
//   3. changing an address-only register changes no written value and no
//      register other than the loaded ones;
//   4. a store writes the data/list registers (low bytes for STRB/STRH) at
//      ascending word addresses; a load leaves its register holding the value
//      read at its address;
//   5. moving the PC changes nothing but the PC unless pcRead;
//   6. an instruction the interpreter rejects, traps on or runs with effects
//      outside registers, flags and memory is null.
// Declared dependencies no state showed are tallied as over-declared: reported,
// not failed (some are conservative on purpose; some only show in rare states).
//
//   node emu/test/thumb-effects-check.mjs [--states N] [--seed N] [--seconds N]
//     --states: register/flag states per instruction (the test runs 2)
//     --seconds: second halfwords sampled per 32-bit first halfword
import { RP2040 } from 'rp2040js';
import { effects as tableEffects, isWide } from '../lib/chip/thumb-effects.mjs';
import { rng } from './thumb-fuzz.mjs';

const SP = 13, LR = 14, PC = 15;
const FLAGS = [8, 4, 2, 1];
const FLAG_NAMES = { 8: 'N', 4: 'Z', 2: 'C', 1: 'V' };
const EDGES = [0, 1, 2, 31, 32, 33, 0x7f, 0x80, 0xff, 0x100, 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff];
const SRAM = 0x20000000;
const HANDLER_IPSR = 16 + 13; // an interrupt's exception number

/** The value a read of `size` bytes at `address` returns: a hash, never an EXC_RETURN (0xFxxxxxxx). */
export function memoryValue(address, size) {
  let h = Math.imul((address >>> 0) ^ 0x5bd1e995, 0x9e3779b1);
  h ^= h >>> 15;
  h = Math.imul(h, 0x85ebca77);
  h ^= h >>> 13;
  return size === 4 ? (h & 0xefffffff) >>> 0 : h & (size === 2 ? 0xffff : 0xff);
}

/** rp2040js's core on a chip of its own, its memory and its reports to the log replaced. */
export function bareCore() {
  const chip = new RP2040();
  const core = chip.core;
  const run = { fetch: [], accesses: [], events: [] };
  chip.logger = {
    debug() {}, info: () => run.events.push('logged info'),
    warn: () => run.events.push('warned'), error: () => run.events.push('logged an error'),
  };
  chip.onBreak = () => run.events.push('broke');
  core.readUint16 = (address) => {
    if (run.fetch.length) {
      const [at, value] = run.fetch.shift();
      if (address !== at) run.events.push(`fetched ${address} for ${at}`);
      return value;
    }
    return read(address, 2);
  };
  const read = (address, size) => {
    run.accesses.push(0, size, address, 0);
    return memoryValue(address, size);
  };
  const write = (size, mask) => (address, value) => run.accesses.push(1, size, address, (value & mask) >>> 0);
  core.readUint32 = (address) => read(address, 4);
  core.readUint8 = (address) => read(address, 1);
  core.writeUint32 = write(4, 0xffffffff);
  core.writeUint16 = write(2, 0xffff);
  core.writeUint8 = write(1, 0xff);
  return { core, run };
}

// The core's state outside R0-R15 and the flags, as every run starts it.
const systemState = (c) => `PM ${c.PM}, interruptsUpdated ${c.interruptsUpdated}, waiting ${c.waiting}, ` +
  `eventRegistered ${c.eventRegistered}, SPSEL ${c.SPSEL}, nPRIV ${c.nPRIV}, IPSR ${c.IPSR}, bankedSP ${c.bankedSP}, ` +
  `mode ${c.currentMode}, SVCall ${c.pendingSVCall}, PendSV ${c.pendingPendSV}, breakRewind ${c.breakRewind}, VTOR ${c.VTOR}`;
const systemChanged = (c, s) => c.PM || c.interruptsUpdated || c.waiting || c.eventRegistered || c.SPSEL !== s.spsel ||
  c.nPRIV || c.IPSR !== (s.handler ? HANDLER_IPSR : 0) || c.bankedSP !== s.banked || c.currentMode !== s.handler || c.pendingSVCall || c.pendingPendSV || c.breakRewind ||
  c.VTOR;

/**
 * Executes one instruction from `state`: { regs (R0-R15), flags (NZCV),
 * handler (0 Thread mode, 1 Handler mode), spsel, banked (the other SP) }.
 */
export function execute(bare, opcode, opcode2, state) {
  const { core, run } = bare;
  const pc = state.regs[PC];
  run.fetch = isWide(opcode) ? [[pc, opcode], [pc + 2, opcode2]] : [[pc, opcode]];
  run.accesses = [];
  run.events = [];
  core.registers.set(state.regs);
  core.N = !!(state.flags & 8); core.Z = !!(state.flags & 4); core.C = !!(state.flags & 2); core.V = !!(state.flags & 1);
  core.cycles = 0;
  core.interruptsUpdated = false; core.waiting = false; core.eventRegistered = false; core.PM = false;
  core.currentMode = state.handler; core.SPSEL = state.spsel; core.bankedSP = state.banked; core.nPRIV = false;
  core.IPSR = state.handler ? HANDLER_IPSR : 0;
  core.pendingSVCall = false; core.pendingPendSV = false; core.breakRewind = 0;
  const cycles = core.executeInstruction();
  if (systemChanged(core, state)) run.events.push(`changed the system state to ${systemState(core)}`);
  if (run.fetch.length) run.events.push('did not fetch the instruction');
  return {
    regs: copyRegisters(core.registers),
    flags: (core.N ? 8 : 0) | (core.Z ? 4 : 0) | (core.C ? 2 : 0) | (core.V ? 1 : 0),
    cycles, accesses: run.accesses, outside: run.events.join(', '),
  };
}

const flagNames = (m) => FLAGS.filter((f) => m & f).map((f) => FLAG_NAMES[f]).join('') || '-';
function copyRegisters(from) {
  const regs = new Uint32Array(16);
  for (let i = 0; i < 16; i++) regs[i] = from[i];
  return regs;
}
const hex = (v) => `0x${(v >>> 0).toString(16)}`;
const regName = (r) => (r === SP ? 'SP' : r === LR ? 'LR' : r === PC ? 'PC' : `R${r}`);
const sameAccesses = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);

/** Whether two outcomes differ (`skipReg`: a register not compared). */
function differs(a, b, skipReg = -1) {
  for (let r = 0; r < 16; r++) if (r !== skipReg && a.regs[r] !== b.regs[r]) return true;
  return a.flags !== b.flags || a.cycles !== b.cycles || !sameAccesses(a.accesses, b.accesses) || a.outside !== b.outside;
}

/** The first difference between two outcomes, or '' (`skipReg`: a register not compared). */
function difference(a, b, skipReg = -1) {
  if (!differs(a, b, skipReg)) return '';
  for (let r = 0; r < 16; r++) {
    if (r !== skipReg && a.regs[r] !== b.regs[r]) return `${regName(r)} ${hex(b.regs[r])} instead of ${hex(a.regs[r])}`;
  }
  if (a.flags !== b.flags) return `flags ${flagNames(b.flags)} instead of ${flagNames(a.flags)}`;
  if (a.cycles !== b.cycles) return `${b.cycles} cycles instead of ${a.cycles}`;
  if (!sameAccesses(a.accesses, b.accesses)) return `memory accesses [${b.accesses.map(hex)}] instead of [${a.accesses.map(hex)}]`;
  if (a.outside !== b.outside) return `'${b.outside}' instead of '${a.outside}'`;
  return '';
}

function loadedRegisters(e) {
  if (!e.mem || e.mem.store) return 0;
  return e.mem.list || e.writes;
}

/** Checks 1 and 4 on one run; returns the fault or ''. */
function checkRun(e, size, s, o) {
  if (o.outside) return `described, but the interpreter ${o.outside}`;
  for (let r = 0; r < 15; r++) {
    if (!(e.writes & (1 << r)) && o.regs[r] !== s.regs[r]) return `${regName(r)} written (not in writes)`;
  }
  const changed = (o.flags ^ s.flags) & ~e.flagsOut;
  if (changed) return `flag ${flagNames(changed)} changed (not in flagsOut)`;
  if (e.branch === 'none' && o.regs[PC] !== ((s.regs[PC] + size) >>> 0)) return `PC ${hex(o.regs[PC])}, no branch declared`;
  const acc = o.accesses, count = acc.length / 4;
  if (!e.mem) return count ? `${count} memory accesses, none declared` : '';
  const { store, size: width, signed, list, data } = e.mem;
  const moved = [];
  for (let r = 0; r < 16; r++) if (list & (1 << r)) moved.push(r);
  if (count !== (list ? moved.length : 1)) return `${count} memory accesses`;
  for (let k = 0; k < count; k++) {
    const kind = acc[4 * k], accessSize = acc[4 * k + 1], address = acc[4 * k + 2], value = acc[4 * k + 3];
    if (kind !== (store ? 1 : 0) || accessSize !== width) return `access ${k}: ${kind ? 'write' : 'read'} of ${accessSize} bytes`;
    if (k && address !== acc[4 * k - 2] + 4) return `access ${k} at ${hex(address)}, not after the one before`;
    const r = list ? moved[k] : store ? data : 31 - Math.clz32(e.writes);
    const mask = width === 4 ? 0xffffffff : width === 2 ? 0xffff : 0xff;
    if (store && value !== ((s.regs[r] & mask) >>> 0)) return `wrote ${hex(value)}, not ${regName(r)}`;
    if (!store) {
      let expect = memoryValue(address, width);
      if (signed) expect = width === 1 ? (expect << 24) >> 24 : (expect << 16) >> 16;
      if (r === PC) expect &= ~1;
      if (o.regs[r] !== expect >>> 0) return `${regName(r)} holds ${hex(o.regs[r])}, not the value read at ${hex(address)}`;
    }
  }
  return '';
}

// States alternate between Thread and Handler mode (where BX and POP to
// 0xFxxxxxxx return from the exception: no register holds such a value there)
// and, every other pair, the main and the process stack.
function makeState(r, k) {
  const regs = new Uint32Array(16);
  const s = { regs, flags: r.int(16), handler: k & 1, spsel: (k >> 1) & 1, banked: r.u32() >>> 0 };
  regs[PC] = SRAM + 0x2000 + 2 * r.int(0x1e000);
  for (let i = 0; i < 15; i++) {
    // beyond the first two states some values lie near the PC, where comparing with it tells
    const near = k > 1 && r.chance(0.1);
    regs[i] = near ? regs[PC] + 2 * r.int(8) - 8 : valueFor(s, k === 0 || (k > 1 && r.chance(0.5)) ? r.pick(EDGES) : r.u32());
  }
  return s;
}

const valueFor = (s, v) => (s.handler && v >>> 28 === 0xf ? v & 0xefffffff : v);
const withReg = (s, reg, value) => { const regs = copyRegisters(s.regs); regs[reg] = value; return { ...s, regs }; };
function otherValue(r, s, q) {
  let v;
  do v = valueFor(s, r.chance(0.5) ? r.pick(EDGES) : r.u32()) >>> 0; while (v === s.regs[q]);
  return v;
}

/**
 * Checks one instruction over `states` states. `tally` collects what each run
 * showed: { dep: registers shown to matter, flagsIn, pc, writes, flagsOut }.
 */
function checkInstruction(bare, e, opcode, opcode2, states, r, tally, fail) {
  const size = isWide(opcode) ? 4 : 2;
  const dep = e.reads | e.address | e.target;
  for (let k = 0; k < states; k++) {
    const s = makeState(r, k);
    const base = execute(bare, opcode, opcode2, s);
    const f = checkRun(e, size, s, base);
    if (f) return fail(f, s);
    for (let q = 0; q < 15; q++) if (base.regs[q] !== s.regs[q]) tally.writes |= 1 << q;
    tally.flagsOut |= base.flags ^ s.flags;
    for (let q = 0; q < 15; q++) {
      const old = s.regs[q], changed = otherValue(r, s, q);
      s.regs[q] = changed; // in place for this run (fail() copies the state)
      const o = execute(bare, opcode, opcode2, s);
      const f2 = checkRun(e, size, s, o);
      if (f2) return fail(f2, s, q);
      s.regs[q] = old;
      const written = e.writes & (1 << q);
      if (!(dep & (1 << q))) {
        const d = difference(base, o, written ? -1 : q);
        if (d) return fail(`${regName(q)} undeclared, yet changing it gives ${d} (${hex(old)} -> ${hex(changed)})`, s, q);
        continue;
      }
      if (differs(base, o, written ? -1 : q)) tally.dep |= 1 << q;
      const f3 = declaredRole(e, base, o, q, written);
      if (f3) return fail(`${regName(q)} ${f3} (${hex(old)} -> ${hex(changed)})`, s, q);
    }
    for (const flag of FLAGS) {
      const o = execute(bare, opcode, opcode2, { ...s, flags: s.flags ^ flag });
      if (!(e.flagsIn & flag)) {
        const expect = e.flagsOut & flag ? base.flags : base.flags ^ flag;
        const d = difference({ ...base, flags: expect }, o);
        if (d) return fail(`flag ${FLAG_NAMES[flag]} undeclared, yet changing it gives ${d}`, s);
      } else if (differs(base, o)) tally.flagsIn |= flag;
    }
    const delta = 2 * (r.int(0x800) + 1) * (r.chance(0.5) ? 1 : -1);
    const s3 = withReg(s, PC, s.regs[PC] + delta);
    const o = execute(bare, opcode, opcode2, s3);
    const relative = e.branch === 'none' || e.branch === 'cond' || e.branch === 'always';
    const moved = { ...base, regs: withReg(base, PC, relative ? base.regs[PC] + delta : base.regs[PC]).regs };
    const d = difference(moved, o);
    if (!e.pcRead && d) return fail(`the PC undeclared, yet moving it by ${delta} gives ${d}`, s);
    if (d) tally.pc = true;
  }
  return true;
}

// Checks 2 and 3 for a declared register `q`: only an address register moves
// the accesses, only a target or address register the next PC (POP's PC is
// loaded), and a register that is not data changes no written value, no flag
// and no register other than the loaded ones.
function declaredRole(e, base, o, q, written) {
  const a = base.accesses, b = o.accesses;
  const isAddress = e.address & (1 << q), isTarget = e.target & (1 << q), isData = e.reads & (1 << q);
  if (!isAddress) {
    if (a.length !== b.length) return 'not an address, yet it changes the number of accesses';
    for (let i = 0; i < a.length; i += 4) {
      if (a[i + 2] !== b[i + 2]) return `not an address, yet access ${i / 4} moves to ${hex(b[i + 2])}`;
    }
  }
  if (!isAddress && !isTarget && o.regs[PC] !== base.regs[PC]) return 'neither address nor target, yet the next PC moves';
  if (isData) return '';
  if (o.flags !== base.flags || o.outside !== base.outside) return 'not data, yet the flags change';
  if (a.length !== b.length) return 'not data, yet the number of accesses changes';
  for (let i = 0; i < a.length; i += 4) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 3] !== b[i + 3]) return `not data, yet access ${i / 4} writes another value`;
  }
  const loaded = loadedRegisters(e);
  for (let r = 0; r < 15; r++) {
    if (loaded & (1 << r) || (r === q && !written)) continue;
    if (o.regs[r] !== base.regs[r]) return `not data, yet ${regName(r)} changes without being loaded`;
  }
  return '';
}

/** The second halfwords tried for a 32-bit first halfword: random, and each 32-bit form rp2040js knows. */
function secondHalves(r, count) {
  const forms = [0xf800, 0xd000, 0x8000, 0x8f40, 0x8f50, 0x8f60, 0xa000, 0x8800, 0xe000, 0x0000];
  const out = [];
  for (let i = 0; i < count; i++) {
    const form = forms[i % forms.length];
    const free = form === 0x8f40 || form === 0x8f50 || form === 0x8f60 ? 0xf : form === 0xf800 || form === 0xd000 ? 0x7ff : 0xfff;
    out.push(i >= forms.length ? r.u32() & 0xffff : form | (r.u32() & free));
  }
  return out;
}

/**
 * Runs the whole proof. `effects`: the table under test (a mutated one in the
 * test of the test). `opcodes`: first halfwords to check (default all).
 * Returns { failures: [{ name, opcode, opcode2, fault }], described, undescribed, overDeclared }.
 */
export function checkTable({ effects = tableEffects, states = 2, seed = 1, seconds = 10, opcodes, maxFailures = 20 } = {}) {
  const bare = bareCore();
  const r = rng(seed);
  const failures = [];
  const overDeclared = new Map(); // 'name: role' -> count of instruction forms
  const silent = []; // undescribed, though the interpreter stayed inside registers, flags and memory
  let described = 0, undescribed = 0;
  const shown = new Map(); // name -> flags and PC use declared and shown over all its forms
  const note = (key) => overDeclared.set(key, (overDeclared.get(key) || 0) + 1);
  const visit = (opcode, opcode2) => {
    const e = effects(opcode, opcode2);
    if (!e) {
      undescribed++;
      const o = execute(bare, opcode, opcode2, makeState(r, 1));
      if (!o.outside) silent.push([opcode, opcode2]);
      return;
    }
    described++;
    const tally = { dep: 0, flagsIn: 0, pc: false, writes: 0, flagsOut: 0 };
    const fail = (fault, s, q) => {
      failures.push({ name: e.name, opcode: hex(opcode), opcode2: isWide(opcode) ? hex(opcode2) : undefined, fault,
        state: { regs: [...s.regs].map(hex), flags: s.flags, spsel: s.spsel, perturbed: q } });
      return false;
    };
    if (!checkInstruction(bare, e, opcode, opcode2, states, r, tally, fail)) return;
    // Registers per instruction form; flags and the PC over all forms of a name.
    for (const [what, declared] of [['reads', e.reads], ['address', e.address], ['target', e.target]]) {
      if (declared & ~tally.dep) note(`${e.name}: ${what}, in some forms`);
    }
    if (e.writes & ~tally.writes) note(`${e.name}: writes, in some forms (value unchanged)`);
    const byName = shown.get(e.name) || { flagsIn: 0, flagsOut: 0, pc: false, declaredIn: 0, declaredOut: 0, pcRead: false };
    byName.flagsIn |= tally.flagsIn; byName.flagsOut |= tally.flagsOut; byName.pc ||= tally.pc;
    byName.declaredIn |= e.flagsIn; byName.declaredOut |= e.flagsOut; byName.pcRead ||= e.pcRead;
    shown.set(e.name, byName);
  };
  const all = opcodes ?? Array.from({ length: 0x10000 }, (_, i) => i);
  for (const opcode of all) {
    if (failures.length >= maxFailures) break;
    if (!isWide(opcode)) { visit(opcode, 0); continue; }
    for (const opcode2 of secondHalves(r, seconds)) visit(opcode, opcode2);
    // every MRS, barrier and MSR form
    if (opcode === 0xf3ef) for (let v = 0x8000; v < 0x9000; v++) visit(opcode, v);
    if (opcode === 0xf3bf) for (let v = 0x8f00; v < 0x9000; v++) visit(opcode, v);
    if (opcode >> 4 === 0xf38) for (let v = 0x8800; v < 0x8900; v++) visit(opcode, v);
  }
  for (const [name, b] of shown) {
    if (b.declaredIn & ~b.flagsIn) overDeclared.set(`${name}: flagsIn ${flagNames(b.declaredIn & ~b.flagsIn)}`, 'all forms');
    if (b.declaredOut & ~b.flagsOut) overDeclared.set(`${name}: flagsOut ${flagNames(b.declaredOut & ~b.flagsOut)}`, 'all forms');
    if (b.pcRead && !b.pc) overDeclared.set(`${name}: pcRead`, 'all forms');
  }
  return { failures, described, undescribed, silent, overDeclared };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? Number(args[i + 1]) : dflt; };
  const t0 = performance.now();
  const res = checkTable({ states: arg('--states', 2), seed: arg('--seed', 1), seconds: arg('--seconds', 10) });
  const s = (performance.now() - t0) / 1000;
  console.log(`${res.described} instruction forms described, ${res.undescribed} not, ${s.toFixed(1)} s`);
  const silentNames = new Set(res.silent.map(([a, b]) => `${hex(a)}${isWide(a) ? ` ${hex(b)}` : ''}`));
  console.log(`undescribed though inside the model: ${res.silent.length} (${[...silentNames].slice(0, 8).join(', ')}${silentNames.size > 8 ? ', ...' : ''})`);
  console.log('declared but shown by no state (instruction forms):');
  for (const [k, n] of [...res.overDeclared].sort()) console.log(`  ${k}: ${n}`);
  for (const f of res.failures) console.log(JSON.stringify(f));
  process.exit(res.failures.length ? 1 : 0);
}
