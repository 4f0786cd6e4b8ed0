#!/usr/bin/env node
// Differential fuzz of the block translator: seeded random Thumb programs
// run on two boards, one translating (every address compiled at its first
// entry) and one interpreting, and after every program the core (registers,
// flags, cycles), the clock, the run loop's counters, the XIP cache and SRAM
// must be the same on both. Each program runs twice: the first time its
// cache lines are misses (mid-block misses hand instructions to the
// interpreter), the second time they are hits.
//
// A program mixes ALU instructions with edge-value operands, loads and stores
// against SRAM, SIO, the timer and the program's own flash (bases from its
// literal pool), PUSH/POP, LDM/STM, PC-reading instructions, forward
// conditional and unconditional branches and BL, counted loops that branch
// back (conditionally and unconditionally), the odd instruction the
// translator leaves to the interpreter (DMB, CPSID/CPSIE), and ends in
// `B .`. The boards stand at the image's first instruction, the firmware not
// yet started: no interrupt is enabled.
//
//   node emu/test/thumb-fuzz.mjs [--seed N] [--programs N] [--length N] [--max-block N] [--mode predecode|compile|region] [--image PATH]
import { bootClock } from '../lib/board.mjs';
import { findImage } from '../lib/image-path.mjs';
import { coreState } from './lockstep.mjs';

const FLASH = 0x10000000;
const PROGRAM_AREA = 0x100000; // flash offset of the first program (above the image)
const PROGRAM_SLOT = 0x200; // bytes per program: code and literal pool
const PROGRAMS_PER_BOOT = (0x200000 - PROGRAM_AREA) / PROGRAM_SLOT;
const EDGES = [0, 1, 2, 31, 32, 33, 0x7f, 0x80, 0xff, 0x100, 0x7fffffff, 0x80000000, 0x80000001, 0xfffffffe, 0xffffffff];

/** xorshift32: the same programs from the same seed everywhere. */
export function rng(seed) {
  let s = (seed >>> 0) || 0x9e3779b9;
  const next = () => { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s; };
  return {
    u32: next,
    int: (n) => next() % n,
    pick: (a) => a[next() % a.length],
    chance: (p) => next() / 0x100000000 < p,
  };
}

const lo = (r) => r.int(8);

/**
 * One program: an array of halfwords (code, then the literal pool) for the
 * flash offset `at`, and the registers and flags to start it with.
 */
export function makeProgram(r, at, length = 40) {
  const code = []; // entries: a halfword, or a function(index -> halfword[]) resolved once the layout is known
  const poolWords = [];
  const pool = (word) => { poolWords.push(word >>> 0); return poolWords.length - 1; };
  const SRAM_BASE = pool(0x20030000 + 4 * r.int(0x1000));
  const SIO_BASE = pool(0xd0000000);
  const TIMER_BASE = pool(0x40054000);
  const FLASH_BASE = pool(FLASH + at + 4 * r.int(32));
  // LDR Rt, [PC, #pool entry]: resolved against the pool's place.
  const literal = (Rt, entry) => ({ literal: entry, Rt });
  // An access that needs the base loaded just before it: no branch lands on it.
  const dep = (h) => ({ dep: h });
  const alu = () => {
    const a = lo(r), b = lo(r), d = lo(r);
    switch (r.int(16)) {
      case 0: return (r.int(3) << 11) | (r.int(32) << 6) | (b << 3) | d; // LSL/LSR/ASR imm
      case 1: return 0x1800 | (r.int(4) << 9) | (a << 6) | (b << 3) | d; // ADD/SUB reg/imm3
      case 2: return 0x2000 | (r.int(4) << 11) | (d << 8) | r.pick([0, 1, 0x7f, 0x80, 0xff, r.int(256)]); // MOV/CMP/ADD/SUB imm8
      case 3: case 4: case 5: return 0x4000 | (r.int(16) << 6) | (b << 3) | d; // data processing
      case 6: { // hi-register ADD/CMP/MOV; never into SP or PC
        const op = r.int(3), Rm = r.pick([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 13]);
        const Rd = op === 1 ? r.int(16) : r.pick([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14]);
        return 0x4400 | (op << 8) | ((Rd & 8) << 4) | (Rm << 3) | (Rd & 7);
      }
      case 7: return 0xa000 | (d << 8) | r.int(256); // ADR
      case 8: return 0xa800 | (d << 8) | r.int(64); // ADD Rd, SP, #imm
      case 9: return 0xb000 | (r.int(2) << 7) | r.int(8); // ADD/SUB SP, #imm (small)
      case 10: return 0xb200 | (r.int(4) << 6) | (b << 3) | d; // SXTH/SXTB/UXTH/UXTB
      case 11: return 0xba00 | (r.pick([0, 1, 3]) << 6) | (b << 3) | d; // REV/REV16/REVSH
      case 12: return 0x4100 | (r.pick([0, 1, 4, 5, 7]) << 6) | (b << 3) | d; // shifts by register, ADC, SBC, ROR
      case 13: return 0x4240 | (b << 3) | d; // NEGS
      case 14: return 0x4340 | (b << 3) | d; // MULS
      default: return 0xbf00; // NOP
    }
  };
  const memory = () => {
    const base = r.pick([0, 1, 2, 3, 4, 5, 6, 7]);
    let t = lo(r);
    const kind = r.int(10);
    if (kind < 6) {
      code.push(literal(base, SRAM_BASE));
      const imm = r.int(32);
      if (t === base) t = (t + 1) & 7; // a load into the base would send what follows anywhere
      const forms = [0x6000, 0x6800, 0x7000, 0x7800, 0x8000, 0x8800]; // STR/LDR/STRB/LDRB/STRH/LDRH imm
      code.push(dep(r.pick(forms) | (imm << 6) | (base << 3) | t));
      if (r.chance(0.3)) { // a register-offset form with a small offset
        const m = (base + 1 + r.int(7)) & 7;
        code.push(dep(0x2000 | (m << 8) | (r.int(64) & ~3)));
        code.push(dep((0x5000 | (r.int(8) << 9)) | (m << 6) | (base << 3) | lo(r)));
      }
      return;
    }
    if (kind === 6) { // reads of SIO (CPUID, GPIO_IN, ...) or the timer
      const which = r.chance(0.5);
      code.push(literal(base, which ? SIO_BASE : TIMER_BASE));
      code.push(dep(0x6800 | ((which ? r.int(3) : r.pick([2, 3, 9, 10])) << 6) | (base << 3) | t));
      return;
    }
    if (kind === 7) { // reads of flash through the cache: the program's own bytes
      code.push(literal(base, FLASH_BASE));
      code.push(dep(r.pick([0x6800, 0x7800, 0x8800]) | (r.int(16) << 6) | (base << 3) | t));
      return;
    }
    if (kind === 8) { // LDM/STM on SRAM
      code.push(literal(base, SRAM_BASE));
      code.push(dep((r.chance(0.5) ? 0xc000 : 0xc800) | (base << 8) | (1 + r.int(255))));
      return;
    }
    // PUSH/POP (never the PC), LDR/STR on SP
    const f = r.int(4);
    if (f === 0) code.push(0xb400 | r.int(512));
    else if (f === 1) code.push(0xbc00 | r.int(256));
    else if (f === 2) code.push(0x9000 | (t << 8) | r.int(32));
    else code.push(0x9800 | (t << 8) | r.int(32));
  };
  const branch = () => {
    const k = r.int(10);
    if (k === 9) { code.push({ bl: 1 + r.int(6) }); return; }
    const skip = r.int(6); // instructions jumped over
    if (k < 7) code.push({ cond: r.int(14), skip });
    else code.push({ b: true, skip });
  };
  // A counted loop that branches back: MOVS rK, #k; L: SUBS rK, #1; BEQ out; B L; out:
  // or the tight form MOVS rK, #k; L: SUBS rK, #1; BNE L.
  const loop = () => {
    const k = lo(r), times = 1 + r.int(12);
    code.push(0x2000 | (k << 8) | times);
    code.push(dep(0x3800 | (k << 8) | 1));
    if (r.chance(0.5)) { code.push(dep(0xd1fd)); return; } // BNE L
    code.push(dep(0xd000)); // BEQ over the B
    code.push(dep(0xe7fc)); // B L
  };
  const system = () => code.push(r.pick([[0xf3bf, 0x8f5f], 0xb672, 0xb662])); // DMB, CPSID, CPSIE
  while (code.length < length) {
    const p = r.int(100);
    if (p < 55) code.push(alu());
    else if (p < 82) memory();
    else if (p < 93) branch();
    else if (p < 97) loop();
    else system();
  }
  code.push(0xe7fe); // B .
  // Lay out: each entry is one halfword except BL and the two-halfword system ones.
  const size = (e) => (typeof e === 'number' ? 1 : Array.isArray(e) ? e.length : e.bl ? 2 : 1);
  const landable = (i) => !(typeof code[i] === 'object' && code[i].dep !== undefined);
  const offsets = [];
  let h = 0;
  for (const e of code) { offsets.push(h); h += size(e); }
  const end = h;
  const poolAt = (end + 1) & ~1; // word-aligned, in halfwords
  const halves = [];
  const target = (i, n) => {
    let j = Math.min(code.length - 1, i + 1 + n);
    while (!landable(j)) j++;
    return offsets[j];
  };
  code.forEach((e, i) => {
    const here = offsets[i];
    if (typeof e === 'number') { halves.push(e); return; }
    if (Array.isArray(e)) { halves.push(...e); return; }
    if (e.dep !== undefined) { halves.push(e.dep); return; }
    if (e.literal !== undefined) {
      const pcWord = ((at + 2 * here + 4) & ~3);
      const addr = at + 2 * (poolAt + 2 * e.literal);
      halves.push(0x4800 | (e.Rt << 8) | ((addr - pcWord) >> 2));
      return;
    }
    const delta = 2 * (target(i, e.skip ?? e.bl) - here) - 4; // relative to the PC (this + 4)
    if (e.cond !== undefined) { halves.push(0xd000 | (e.cond << 8) | ((delta >> 1) & 0xff)); return; }
    if (e.b !== undefined) { halves.push(0xe000 | ((delta >> 1) & 0x7ff)); return; }
    // BL: S=0, J1=J2=1 for a short forward offset
    const imm = delta >> 1;
    halves.push(0xf000 | ((imm >> 11) & 0x3ff), 0xf800 | (imm & 0x7ff));
  });
  while (halves.length < poolAt) halves.push(0xbf00);
  for (const w of poolWords) halves.push(w & 0xffff, w >>> 16);
  const regs = [];
  for (let i = 0; i < 13; i++) regs.push(r.chance(0.4) ? r.pick(EDGES) : r.u32());
  const flags = { N: r.chance(0.5), Z: r.chance(0.5), C: r.chance(0.5), V: r.chance(0.5) };
  // An odd PC, as an exception entry leaves it, now and then.
  return { halves, regs, flags, odd: r.chance(0.2), instructions: code.length };
}

function place(board, at, prog) {
  const flash = board.rp2040.flash;
  prog.halves.forEach((v, i) => { flash[at + 2 * i] = v & 0xff; flash[at + 2 * i + 1] = v >> 8; });
}

function start(board, at, prog) {
  const core = board.rp2040.core;
  prog.regs.forEach((v, i) => { core.registers[i] = v; });
  core.registers[13] = 0x20020000;
  core.registers[14] = 0xffffffff;
  core.registers[15] = (FLASH + at) | (prog.odd ? 1 : 0);
  Object.assign(core, prog.flags);
  core.PM = false;
}

const bytes = (a) => Buffer.from(a.buffer, a.byteOffset, a.byteLength);
// The small state as text; SRAM and the cache's arrays compared whole.
const state = (board) => {
  const x = board.xip;
  return JSON.stringify({ core: coreState(board), nanos: board.rp2040.clock.nanos, active: board.activeCycles,
    stall: board.stallCycles, extra: board.extraCycles, acc: x.counts[0], hit: x.counts[1], misses: x.misses,
    last: Array.from(x.last), faults: board.resetFaults.length, warnings: board.emulatorWarnings.length });
};
const sameArrays = (a, b) => ['tags', 'data', 'lru'].every((k) => bytes(a.xip[k]).equals(bytes(b.xip[k]))) &&
  bytes(a.rp2040.sram).equals(bytes(b.rp2040.sram));

/** The translator's options for a block form: 'predecode', 'compile', or 'region' (every block in a region at its first run). */
const form = (mode) => (mode === 'region' ? { mode: 'predecode', hotRuns: 1 } : { mode });

/**
 * Runs `programs` programs from `seed`. Returns {programs, instructions,
 * translated, difference} where `difference` is null or {program, seed, ...}.
 */
export function fuzz({ seed = 1, programs = 200, image = findImage(), length = 40, maxLength = 16, mode = 'predecode', log = null } = {}) {
  const r = rng(seed);
  let instructions = 0, translated = 0, blocks = 0;
  let boards = null;
  const retire = () => {
    if (!boards) return;
    const tr = boards[0].translator;
    if (!tr.active) throw new Error(`fuzz: the translator turned itself off (${tr.stats.offReason})`);
    translated += boards[0].translatedInstructions;
    blocks += tr.stats.blocks;
  };
  for (let p = 0; p < programs; p++) {
    const k = p % PROGRAMS_PER_BOOT;
    if (k === 0) {
      // A fresh pair of boards once the program area is used up.
      retire();
      // At 125 MHz from the start: the programs run before the image sets up
      // its clocks, and a slice of a few microseconds should hold hundreds of
      // instructions, not the dozen the ring oscillator would run.
      boards = [
        bootClock({ image, ringOscillator: false, translate: { threshold: 1, maxLength, codeBytes: 2 * 1024 * 1024, busyShare: 0, ...form(mode) } }),
        bootClock({ image, ringOscillator: false, translate: false }),
      ];
    }
    const at = PROGRAM_AREA + k * PROGRAM_SLOT;
    const prog = makeProgram(r, at, length);
    if (2 * prog.halves.length > PROGRAM_SLOT) throw new Error('fuzz: a program outgrew its slot');
    const i0 = boards[0].instructions;
    // Runs end at random emulated times: the end of a run falls inside blocks.
    const slices = [1 + r.int(40), 1 + r.int(400), 2000 + r.int(2000)];
    for (const b of boards) place(b, at, prog);
    for (let pass = 0; pass < 2; pass++) {
      for (const b of boards) start(b, at, prog);
      for (const ns of slices) {
        for (const b of boards) b.runTo(b.rp2040.clock.nanos + ns);
        const a = state(boards[0]), b = state(boards[1]);
        if (a !== b || !sameArrays(boards[0], boards[1]) || boards[0].halted) {
          return { programs: p, instructions, translated, difference: { program: p, seed, pass, at: (FLASH + at).toString(16),
            halves: prog.halves.map((v) => v.toString(16)), translated: a, interpreted: b, halted: boards[0].halted } };
        }
      }
    }
    instructions += boards[0].instructions - i0;
    if (log && p % 500 === 499) log(`${p + 1} programs, ${instructions} instructions`);
  }
  retire();
  return { programs, instructions, translated, blocks, difference: null };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = process.argv.slice(2);
  const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
  const t0 = performance.now();
  const res = fuzz({ seed: Number(arg('--seed', 1)), programs: Number(arg('--programs', 2000)),
    length: Number(arg('--length', 60)), maxLength: Number(arg('--max-block', 16)), mode: arg('--mode', 'predecode'),
    image: findImage(arg('--image')), log: (s) => console.log(s) });
  const s = (performance.now() - t0) / 1000;
  console.log(`${res.programs} programs, ${res.instructions} instructions (${res.translated} translated), ${s.toFixed(1)} s`);
  if (res.difference) { console.log(JSON.stringify(res.difference, null, 1)); process.exit(1); }
}
