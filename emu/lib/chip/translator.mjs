// Straight runs of hot flash code as JavaScript functions that do exactly
// what rp2040js's interpreter (CortexM0Core.executeInstruction) and the
// board's run loop do for each of their instructions, in the same order:
// the same register, flag and memory effects (quirks included: a PC left odd
// by an exception entry stays odd, `ADD Rd, PC` reads it so), the same cycle
// counts, emulated time advanced per instruction with the run loop's own
// arithmetic, and every instruction fetch accounted in the XIP cache as the
// fetch hook does (counters, LRU, the last-line shortcut). A block gives the
// core back to the loop where the loop would look at it: after an
// instruction whose access set the stop flag or changed the interrupt state,
// where a clock alarm falls due, at the step budget and at the end of the
// run. A fetch that is not a cache hit leaves the instruction to the
// interpreter, which makes the miss and its stall.
//
// Not translated (the interpreter runs them): code outside the image's flash
// (SRAM, the other XIP windows), the system instructions (CPS, MRS, MSR,
// barriers, WFI/WFE, SEV, SVC, BKPT, UDF, YIELD), anything rp2040js does not
// know, and every instruction once anything writes into the XIP window (a
// debugger's breakpoint, self-modifying code): from then on the interpreter
// runs everything, as if the translator had never been there.
//
// Two ways to run a block, the same semantics: 'predecode' (the default)
// keeps each instruction as a small shared handler and runs the block in one
// shared runner, so nothing new is left for the JIT to optimise per block;
// 'compile' makes the whole block one function, faster once the JIT has
// optimised it but costly to optimise (tens of milliseconds per block).
//
// Tiered: a start address is counted each time the interpreter runs it, and
// a block is compiled there only once it has been entered `threshold` times
// within `windowNs` of emulated time, so code that runs a few times, or
// steadily but not often, never pays for compiling. Where cold addresses
// follow one another (most of start-up and the sleeping pages), looking each
// one up costs more than it finds: the interpreter then runs up to 32
// instructions between looks, and each look counts for as many entries.
import { XIP_BASE, XIP_END } from './xip-cache.mjs';
import { accountStep, interpretOne } from './interpret-step.mjs';
import { compileRegion } from './hot-region.mjs';

export const USE_INTERPRETER = -2; // the block ran nothing: step the interpreter
export const REACHED_END = -1; // emulated time reached the run's end

const SRAM = 0x20000000;
const SIO = 0xd0000000;
const APB = 0x40000000;
// Hot: entered this often within this much emulated time. Compiling costs
// (and more so the JIT's optimising of the block that follows), so code that
// runs at a moderate rate stays with the interpreter for good. Pre-decoded
// blocks cost the JIT little (their handlers are shared): at 2000 the pages'
// drawing loops and the release of a key are translated too, at 8000 they
// were not (500 translates more but makes the time page slower).
const DEFAULT_THRESHOLD = 2000;
const DEFAULT_WINDOW_NS = 20e6;
const DEFAULT_MAX_LENGTH = 16; // longer blocks cost the JIT more to optimise than they save
// The hot tier (hot-region.mjs), off unless `hotRuns` is given: a
// pre-decoded block run `hotRuns` times (3000 suits a held key) within
// this much emulated time joins a region, with the other blocks that ran
// at least 1/HOT_SHARE as often; a region holds at most HOT_MAX_INSTRUCTIONS
// (V8 stops optimising a function somewhere beyond 150). Off by default: a
// region runs about a third faster once V8 has optimised it, but that takes
// it hundreds of milliseconds, and again after each path the region had not
// taken before, so short hot stretches (a 200 ms hold, start-up's loops, a
// key's release) run slower than pre-decoded.
const DEFAULT_HOT_RUNS = 0;
const DEFAULT_HOT_WINDOW_NS = 10e6;
const HOT_SHARE = 16;
const HOT_MAX_INSTRUCTIONS = 128;
// A core that mostly sleeps (a page redrawn once a second while the DMA
// feeds the panels, start-up waiting on its devices) spends the emulator's
// time in the device models, not in its own code, and its code runs in
// short stretches: there blocks do not gain back what making them, warming
// them in the JIT and looking for them costs (measured: the time page and
// start-up a few per cent slower with them). So the translator runs only
// while the core has been awake for at least `busyShare` of the last
// `busyWindowNs` of emulated time (a held key keeps it awake throughout, a
// page's drawing and a key's release for a few milliseconds); otherwise the
// run loop interprets alone, as it does with the translator off.
const DEFAULT_BUSY_SHARE = 0.25;
const DEFAULT_BUSY_WINDOW_NS = 2e6;
const SETS = 1024;
// What `entry` holds for a start address: its heat (entries counted) while
// it has no block, NOT_TRANSLATED where its first instruction is the
// interpreter's, or the block's index in `blocks` as BLOCK - index.
const NOT_TRANSLATED = -1;
const BLOCK = -2;
// After MISSES_MAX >> MISSES_SHIFT cold look-ups in a row, the interpreter
// runs up to MIN_BURST + that many instructions between looks. The bursts
// grow by one every four cold looks: the time page runs between short hot
// stretches, and slower growth left its bursts at about 9 instructions.
const MIN_BURST = 1;
const MISSES_SHIFT = 2;
const MISSES_MAX = 31 << MISSES_SHIFT;

const hex = (v) => `0x${(v >>> 0).toString(16)}`;

/** rp2040js's CortexM0Core.cyclesIO. */
function cyclesIO(addr, write) {
  addr >>>= 0;
  if (addr >= SIO && addr < SIO + 0x10000000) return 0;
  if (addr >= APB && addr < APB + 0x10000000) return write ? 4 : 3;
  return 1;
}

/** The condition of a B<cond> as an expression over the core's flags (rp2040js's checkCondition). */
export function conditionJs(cond) {
  const base = ['core.Z', 'core.C', 'core.N', 'core.V', '(core.C && !core.Z)', '(core.N === core.V)',
    '(core.N === core.V && !core.Z)', 'true'][cond >> 1];
  return cond & 1 && cond !== 15 ? `!${base}` : base;
}

const nz = (r) => `core.N = !!(${r} & 0x80000000); core.Z = ${r} === 0;`;
const nzMasked = (r) => `core.N = !!(${r} & 0x80000000); core.Z = (${r} & 0xffffffff) === 0;`;

/**
 * One instruction at `pc` (bit 0 as the core has it) as JavaScript, decoded
 * in the interpreter's order. Returns {js, kind} or null where the
 * interpreter must run it. kind: 'alu' (registers and flags only), 'mem'
 * (goes to memory), 'end' (writes the PC: the block ends after it), 'jump'
 * (to `target`, known here: the block may go on there), 'branch' (sets `tk`
 * when taken: the block ends then, else it goes on).
 * `js` adds the instruction's cycles to `c`, which starts at 1.
 */
export function translateInstruction(opcode, opcode2, pc) {
  const opcodePC = pc & ~1;
  const R = (i) => `R[${i}]`;
  // ADCS
  if (opcode >> 6 === 0b0100000101) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `R[${Rdn}] = core.addUpdateFlags(R[${Rm}], R[${Rdn}] + (core.C ? 1 : 0));` };
  }
  // ADD (register = SP plus immediate)
  if (opcode >> 11 === 0b10101) {
    const imm8 = opcode & 0xff, Rd = (opcode >> 8) & 7;
    return { kind: 'alu', js: `R[${Rd}] = R[13] + ${imm8 << 2};` };
  }
  // ADD (SP plus immediate)
  if (opcode >> 7 === 0b101100000) {
    return { kind: 'alu', js: `R[13] = (R[13] + ${(opcode & 0x7f) << 2}) & ~3;` };
  }
  // ADDS (Encoding T1)
  if (opcode >> 9 === 0b0001110) {
    const imm3 = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = core.addUpdateFlags(R[${Rn}], ${imm3});` };
  }
  // ADDS (Encoding T2)
  if (opcode >> 11 === 0b00110) {
    const imm8 = opcode & 0xff, Rdn = (opcode >> 8) & 7;
    return { kind: 'alu', js: `R[${Rdn}] = core.addUpdateFlags(R[${Rdn}], ${imm8});` };
  }
  // ADDS (register)
  if (opcode >> 9 === 0b0001100) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = core.addUpdateFlags(R[${Rn}], R[${Rm}]);` };
  }
  // ADD (register)
  if (opcode >> 8 === 0b01000100) {
    const Rm = (opcode >> 3) & 0xf, Rdn = ((opcode & 0x80) >> 4) | (opcode & 7);
    const left = Rdn === 15 ? '(R[15] + 2)' : R(Rdn);
    const right = Rm === 15 ? '(R[15] + 2)' : R(Rm);
    if (Rdn === 15) return { kind: 'end', js: `R[15] = (${left} + ${right}) & ~1; c++;` };
    if (Rdn === 13) return { kind: 'alu', js: `R[13] = (${left} + ${right}) & ~3;` };
    return { kind: 'alu', js: `R[${Rdn}] = ${left} + ${right};` };
  }
  // ADR
  if (opcode >> 11 === 0b10100) {
    const imm8 = opcode & 0xff, Rd = (opcode >> 8) & 7;
    return { kind: 'alu', js: `R[${Rd}] = ${(opcodePC & 0xfffffffc) + 4 + (imm8 << 2)};` };
  }
  // ANDS
  if (opcode >> 6 === 0b0100000000) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `{ const r = R[${Rdn}] & R[${Rm}]; R[${Rdn}] = r; ${nzMasked('r')} }` };
  }
  // ASRS (immediate)
  if (opcode >> 11 === 0b00010) {
    const imm5 = (opcode >> 6) & 0x1f, Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    const shiftN = imm5 ? imm5 : 32;
    const result = shiftN < 32 ? `input >> ${shiftN}` : '(input & 0x80000000) >> 31';
    return { kind: 'alu', js: `{ const input = R[${Rm}]; const r = ${result}; R[${Rd}] = r; ${nzMasked('r')} ` +
      `core.C = input & ${1 << (shiftN - 1)} ? true : false; }` };
  }
  // ASRS (register)
  if (opcode >> 6 === 0b0100000100) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `{ const input = R[${Rdn}]; const shiftN = (R[${Rm}] & 0xff) < 32 ? R[${Rm}] & 0xff : 32; ` +
      `const r = shiftN < 32 ? input >> shiftN : (input & 0x80000000) >> 31; R[${Rdn}] = r; ${nzMasked('r')} ` +
      'core.C = input & (1 << (shiftN - 1)) ? true : false; }' };
  }
  // B (with cond)
  if (opcode >> 12 === 0b1101 && ((opcode >> 9) & 7) !== 0b111) {
    let imm8 = (opcode & 0xff) << 1;
    const cond = (opcode >> 8) & 0xf;
    if (imm8 & (1 << 8)) imm8 = (imm8 & 0x1ff) - 0x200;
    // Taken: the block ends; not taken: it goes on with the next instruction.
    return { kind: 'branch', js: `tk = ${conditionJs(cond)}; if (tk) { R[15] += ${imm8 + 2}; c++; }` };
  }
  // B
  if (opcode >> 11 === 0b11100) {
    let imm11 = (opcode & 0x7ff) << 1;
    if (imm11 & (1 << 11)) imm11 = (imm11 & 0x7ff) - 0x800;
    return { kind: 'jump', target: (pc + 4 + imm11) >>> 0, js: `R[15] += ${imm11 + 2}; c++;` };
  }
  // BICS
  if (opcode >> 6 === 0b0100001110) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `{ const r = (R[${Rdn}] &= ~R[${Rm}]); ${nz('r')} }` };
  }
  // BKPT
  if (opcode >> 8 === 0b10111110) return null;
  // BL
  if (opcode >> 11 === 0b11110 && opcode2 >> 14 === 0b11 && ((opcode2 >> 12) & 1) === 1) {
    const imm11 = opcode2 & 0x7ff, J2 = (opcode2 >> 11) & 1, J1 = (opcode2 >> 13) & 1;
    const imm10 = opcode & 0x3ff, S = (opcode >> 10) & 1;
    const I1 = 1 - (S ^ J1), I2 = 1 - (S ^ J2);
    const imm32 = ((S ? 0b11111111 : 0) << 24) | ((I1 << 23) | (I2 << 22) | (imm10 << 12) | (imm11 << 1));
    return { kind: 'jump', target: (pc + 4 + imm32) >>> 0,
      js: `R[14] = (R[15] + 2) | 0x1; R[15] += ${2 + imm32}; c += 2; core.blTaken(core, false);` };
  }
  // BLX
  if (opcode >> 7 === 0b010001111 && (opcode & 7) === 0) {
    const Rm = (opcode >> 3) & 0xf;
    return { kind: 'end', js: `R[14] = R[15] | 0x1; R[15] = R[${Rm}] & ~1; c++; core.blTaken(core, true);` };
  }
  // BX (may be an exception return)
  if (opcode >> 7 === 0b010001110 && (opcode & 7) === 0) {
    const Rm = (opcode >> 3) & 0xf;
    return { kind: 'end', js: `core.BXWritePC(R[${Rm}]); c++;` };
  }
  // CMN (register)
  if (opcode >> 6 === 0b0100001011) {
    const Rm = (opcode >> 3) & 7, Rn = opcode & 7;
    return { kind: 'alu', js: `core.addUpdateFlags(R[${Rn}], R[${Rm}]);` };
  }
  // CMP immediate
  if (opcode >> 11 === 0b00101) {
    const Rn = (opcode >> 8) & 7, imm8 = opcode & 0xff;
    return { kind: 'alu', js: `core.substractUpdateFlags(R[${Rn}], ${imm8});` };
  }
  // CMP (register)
  if (opcode >> 6 === 0b0100001010) {
    const Rm = (opcode >> 3) & 7, Rn = opcode & 7;
    return { kind: 'alu', js: `core.substractUpdateFlags(R[${Rn}], R[${Rm}]);` };
  }
  // CMP (register) encoding T2: reads R15 as the register holds it
  if (opcode >> 8 === 0b01000101) {
    const Rm = (opcode >> 3) & 0xf, Rn = ((opcode >> 4) & 0x8) | (opcode & 7);
    return { kind: 'alu', js: `core.substractUpdateFlags(R[${Rn}], R[${Rm}]);` };
  }
  // CPSID i, CPSIE i, DMB, DSB
  if (opcode === 0xb672 || opcode === 0xb662) return null;
  if (opcode === 0xf3bf && ((opcode2 & 0xfff0) === 0x8f50 || (opcode2 & 0xfff0) === 0x8f40)) return null;
  // EORS
  if (opcode >> 6 === 0b0100000001) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `{ const r = R[${Rm}] ^ R[${Rdn}]; R[${Rdn}] = r; ${nz('r')} }` };
  }
  // ISB
  if (opcode === 0xf3bf && (opcode2 & 0xfff0) === 0x8f60) return null;
  // LDMIA
  if (opcode >> 11 === 0b11001) {
    const Rn = (opcode >> 8) & 7, list = opcode & 0xff;
    let js = `{ let a = R[${Rn}];`;
    for (let i = 0; i < 8; i++) if (list & (1 << i)) js += ` R[${i}] = r32(a); a += 4; c++;`;
    if (!(list & (1 << Rn))) js += ` R[${Rn}] = a;`;
    return { kind: 'mem', js: `${js} }` };
  }
  const load = (addr, read, Rt) => ({ kind: 'mem', js: `{ const a = ${addr}; c += cio(a, false); R[${Rt}] = ${read}; }` });
  const store = (addr, write) => ({ kind: 'mem', js: `{ const a = ${addr}; c += cio(a, true); ${write}; }` });
  // LDR (immediate)
  if (opcode >> 11 === 0b01101) {
    const imm5 = ((opcode >> 6) & 0x1f) << 2, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return load(`R[${Rn}] + ${imm5}`, 'r32(a)', Rt);
  }
  // LDR (sp + immediate)
  if (opcode >> 11 === 0b10011) {
    const Rt = (opcode >> 8) & 7, imm8 = opcode & 0xff;
    return load(`R[13] + ${imm8 << 2}`, 'r32(a)', Rt);
  }
  // LDR (literal): the address is known, the read still goes through the cache
  if (opcode >> 11 === 0b01001) {
    const imm8 = (opcode & 0xff) << 2, Rt = (opcode >> 8) & 7;
    const nextPC = pc + 4; // the core's PC, already advanced by 2, plus 2
    const addr = (nextPC & 0xfffffffc) + imm8;
    // A literal in the cached window is a cache hit served as the fetch
    // hook serves it; anything else (a miss, another window) takes the full path.
    if (addr >= XIP_BASE && addr < XIP_BASE + 0x1000000 && (addr & 3) === 0) {
      const line = (addr & 0xffffff) >>> 3, set = line & (SETS - 1);
      return { kind: 'mem', js: `c += ${cyclesIO(addr, false)}; R[${Rt}] = fetch(${addr >>> 3}, ${set << 1}, ${line >>> 10}, ${set}) ` +
        `? D[L[1] | ${(addr >>> 2) & 1}] : core.readUint32(${addr});` };
    }
    return { kind: 'mem', js: `c += ${cyclesIO(addr, false)}; R[${Rt}] = core.readUint32(${addr});` };
  }
  // LDR (register)
  if (opcode >> 9 === 0b0101100) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return load(`R[${Rm}] + R[${Rn}]`, 'r32(a)', Rt);
  }
  // LDRB (immediate)
  if (opcode >> 11 === 0b01111) {
    const imm5 = (opcode >> 6) & 0x1f, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return load(`R[${Rn}] + ${imm5}`, 'r8(a)', Rt);
  }
  // LDRB (register)
  if (opcode >> 9 === 0b0101110) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return load(`R[${Rm}] + R[${Rn}]`, 'r8(a)', Rt);
  }
  // LDRH (immediate)
  if (opcode >> 11 === 0b10001) {
    const imm5 = (opcode >> 6) & 0x1f, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return load(`R[${Rn}] + ${imm5 << 1}`, 'r16(a)', Rt);
  }
  // LDRH (register)
  if (opcode >> 9 === 0b0101101) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return load(`R[${Rm}] + R[${Rn}]`, 'r16(a)', Rt);
  }
  // LDRSB
  if (opcode >> 9 === 0b0101011) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return load(`R[${Rm}] + R[${Rn}]`, '(r8(a) << 24) >> 24', Rt);
  }
  // LDRSH
  if (opcode >> 9 === 0b0101111) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return load(`R[${Rm}] + R[${Rn}]`, '(r16(a) << 16) >> 16', Rt);
  }
  // LSLS (immediate)
  if (opcode >> 11 === 0b00000) {
    const imm5 = (opcode >> 6) & 0x1f, Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    const carry = imm5 ? ` core.C = !!(input & ${1 << (32 - imm5)});` : '';
    return { kind: 'alu', js: `{ const input = R[${Rm}]; const r = input << ${imm5}; R[${Rd}] = r; ${nz('r')}${carry} }` };
  }
  // LSLS (register)
  if (opcode >> 6 === 0b0100000010) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `{ const input = R[${Rdn}]; const s = R[${Rm}] & 0xff; const r = s >= 32 ? 0 : input << s; ` +
      `R[${Rdn}] = r; ${nz('r')} core.C = s ? !!(input & (1 << (32 - s))) : core.C; }` };
  }
  // LSRS (immediate)
  if (opcode >> 11 === 0b00001) {
    const imm5 = (opcode >> 6) & 0x1f, Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    const result = imm5 ? `input >>> ${imm5}` : '0';
    return { kind: 'alu', js: `{ const input = R[${Rm}]; const r = ${result}; R[${Rd}] = r; ${nz('r')} ` +
      `core.C = !!((input >>> ${imm5 ? imm5 - 1 : 31}) & 0x1); }` };
  }
  // LSRS (register)
  if (opcode >> 6 === 0b0100000011) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `{ const s = R[${Rm}] & 0xff; const input = R[${Rdn}]; const r = s < 32 ? input >>> s : 0; ` +
      `R[${Rdn}] = r; ${nz('r')} core.C = s <= 32 ? !!((input >>> (s - 1)) & 0x1) : false; }` };
  }
  // MOV
  if (opcode >> 8 === 0b01000110) {
    const Rm = (opcode >> 3) & 0xf, Rd = ((opcode >> 4) & 0x8) | (opcode & 7);
    const value = Rm === 15 ? '(R[15] + 2)' : R(Rm);
    if (Rd === 15) return { kind: 'end', js: `c++; R[15] = ${value} & ~1;` };
    if (Rd === 13) return { kind: 'alu', js: `R[13] = ${value} & ~3;` };
    return { kind: 'alu', js: `R[${Rd}] = ${value};` };
  }
  // MOVS
  if (opcode >> 11 === 0b00100) {
    const value = opcode & 0xff, Rd = (opcode >> 8) & 7;
    return { kind: 'alu', js: `R[${Rd}] = ${value}; core.N = false; core.Z = ${value === 0};` };
  }
  // MRS, MSR
  if (opcode === 0b1111001111101111 && opcode2 >> 12 === 0b1000) return null;
  if (opcode >> 4 === 0b111100111000 && opcode2 >> 8 === 0b10001000) return null;
  // MULS
  if (opcode >> 6 === 0b0100001101) {
    const Rn = (opcode >> 3) & 7, Rdm = opcode & 7;
    return { kind: 'alu', js: `{ const r = Math.imul(R[${Rn}], R[${Rdm}]); R[${Rdm}] = r; ${nzMasked('r')} }` };
  }
  // MVNS
  if (opcode >> 6 === 0b0100001111) {
    const Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `{ const r = ~R[${Rm}]; R[${Rd}] = r; ${nz('r')} }` };
  }
  // ORRS
  if (opcode >> 6 === 0b0100001100) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `{ const r = R[${Rdn}] | R[${Rm}]; R[${Rdn}] = r; ${nzMasked('r')} }` };
  }
  // POP (with the PC: may be an exception return)
  if (opcode >> 9 === 0b1011110) {
    const P = (opcode >> 8) & 1;
    let js = '{ let a = R[13];';
    for (let i = 0; i <= 7; i++) if (opcode & (1 << i)) js += ` R[${i}] = r32(a); a += 4; c++;`;
    if (P) return { kind: 'end', js: `${js} R[13] = (a + 4) & ~3; core.BXWritePC(r32(a)); c += 2; }` };
    return { kind: 'mem', js: `${js} R[13] = a & ~3; }` };
  }
  // PUSH
  if (opcode >> 9 === 0b1011010) {
    let bitCount = 0;
    for (let i = 0; i <= 8; i++) if (opcode & (1 << i)) bitCount++;
    let js = `{ let a = R[13] - ${4 * bitCount};`;
    for (let i = 0; i <= 7; i++) if (opcode & (1 << i)) js += ` w32(a, R[${i}]); c++; a += 4;`;
    if (opcode & (1 << 8)) js += ' w32(a, R[14]);';
    return { kind: 'mem', js: `${js} R[13] = (R[13] - ${4 * bitCount}) & ~3; }` };
  }
  // REV, REV16, REVSH
  if (opcode >> 6 === 0b1011101000) {
    const Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `{ const input = R[${Rm}]; R[${Rd}] = ((input & 0xff) << 24) | (((input >> 8) & 0xff) << 16) | ` +
      '(((input >> 16) & 0xff) << 8) | ((input >> 24) & 0xff); }' };
  }
  if (opcode >> 6 === 0b1011101001) {
    const Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `{ const input = R[${Rm}]; R[${Rd}] = (((input >> 16) & 0xff) << 24) | (((input >> 24) & 0xff) << 16) | ` +
      '((input & 0xff) << 8) | ((input >> 8) & 0xff); }' };
  }
  if (opcode >> 6 === 0b1011101011) {
    const Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `{ const input = R[${Rm}]; R[${Rd}] = ((((input & 0xff) << 8) | ((input >> 8) & 0xff)) << 16) >> 16; }` };
  }
  // ROR
  if (opcode >> 6 === 0b0100000111) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `{ const input = R[${Rdn}]; const s = (R[${Rm}] & 0xff) % 32; ` +
      `const r = (input >>> s) | (input << (32 - s)); R[${Rdn}] = r; ${nz('r')} core.C = !!(r & 0x80000000); }` };
  }
  // NEGS / RSBS
  if (opcode >> 6 === 0b0100001001) {
    const Rn = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = core.substractUpdateFlags(0, R[${Rn}]);` };
  }
  // NOP
  if (opcode === 0b1011111100000000) return { kind: 'alu', js: '' };
  // SBCS
  if (opcode >> 6 === 0b0100000110) {
    const Rm = (opcode >> 3) & 7, Rdn = opcode & 7;
    return { kind: 'alu', js: `R[${Rdn}] = core.substractUpdateFlags(R[${Rdn}], R[${Rm}] + (1 - (core.C ? 1 : 0)));` };
  }
  // SEV
  if (opcode === 0b1011111101000000) return null;
  // STMIA
  if (opcode >> 11 === 0b11000) {
    const Rn = (opcode >> 8) & 7, list = opcode & 0xff;
    let js = `{ let a = R[${Rn}];`;
    for (let i = 0; i < 8; i++) if (list & (1 << i)) js += ` w32(a, R[${i}]); a += 4; c++;`;
    if (!(list & (1 << Rn))) js += ` R[${Rn}] = a;`;
    return { kind: 'mem', js: `${js} }` };
  }
  // STR (immediate), (sp + immediate), (register)
  if (opcode >> 11 === 0b01100) {
    const imm5 = ((opcode >> 6) & 0x1f) << 2, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return store(`R[${Rn}] + ${imm5}`, `w32(a, R[${Rt}])`);
  }
  if (opcode >> 11 === 0b10010) {
    const Rt = (opcode >> 8) & 7, imm8 = opcode & 0xff;
    return store(`R[13] + ${imm8 << 2}`, `w32(a, R[${Rt}])`);
  }
  if (opcode >> 9 === 0b0101000) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return store(`R[${Rm}] + R[${Rn}]`, `w32(a, R[${Rt}])`);
  }
  // STRB (immediate), (register)
  if (opcode >> 11 === 0b01110) {
    const imm5 = (opcode >> 6) & 0x1f, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return store(`R[${Rn}] + ${imm5}`, `w8(a, R[${Rt}])`);
  }
  if (opcode >> 9 === 0b0101010) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return store(`R[${Rm}] + R[${Rn}]`, `w8(a, R[${Rt}])`);
  }
  // STRH (immediate), (register)
  if (opcode >> 11 === 0b10000) {
    const imm5 = ((opcode >> 6) & 0x1f) << 1, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return store(`R[${Rn}] + ${imm5}`, `w16(a, R[${Rt}])`);
  }
  if (opcode >> 9 === 0b0101001) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rt = opcode & 7;
    return store(`R[${Rm}] + R[${Rn}]`, `w16(a, R[${Rt}])`);
  }
  // SUB (SP minus immediate)
  if (opcode >> 7 === 0b101100001) {
    return { kind: 'alu', js: `R[13] = (R[13] - ${(opcode & 0x7f) << 2}) & ~3;` };
  }
  // SUBS (Encoding T1), (Encoding T2), (register)
  if (opcode >> 9 === 0b0001111) {
    const imm3 = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = core.substractUpdateFlags(R[${Rn}], ${imm3});` };
  }
  if (opcode >> 11 === 0b00111) {
    const imm8 = opcode & 0xff, Rdn = (opcode >> 8) & 7;
    return { kind: 'alu', js: `R[${Rdn}] = core.substractUpdateFlags(R[${Rdn}], ${imm8});` };
  }
  if (opcode >> 9 === 0b0001101) {
    const Rm = (opcode >> 6) & 7, Rn = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = core.substractUpdateFlags(R[${Rn}], R[${Rm}]);` };
  }
  // SVC
  if (opcode >> 8 === 0b11011111) return null;
  // SXTB, SXTH
  if (opcode >> 6 === 0b1011001001) {
    const Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = (R[${Rm}] << 24) >> 24;` };
  }
  if (opcode >> 6 === 0b1011001000) {
    const Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = (R[${Rm}] << 16) >> 16;` };
  }
  // TST
  if (opcode >> 6 === 0b0100001000) {
    const Rm = (opcode >> 3) & 7, Rn = opcode & 7;
    return { kind: 'alu', js: `{ const r = R[${Rn}] & R[${Rm}]; ${nz('r')} }` };
  }
  // UDF (T1, T2)
  if (opcode >> 8 === 0b11011110) return null;
  if (opcode >> 4 === 0b111101111111 && opcode2 >> 12 === 0b1010) return null;
  // UXTB, UXTH
  if (opcode >> 6 === 0b1011001011) {
    const Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = R[${Rm}] & 0xff;` };
  }
  if (opcode >> 6 === 0b1011001010) {
    const Rm = (opcode >> 3) & 7, Rd = opcode & 7;
    return { kind: 'alu', js: `R[${Rd}] = R[${Rm}] & 0xffff;` };
  }
  // WFE, WFI, YIELD and anything rp2040js does not know
  return null;
}

/**
 * The memory accessors a block calls: the core's own, with SRAM served
 * inline where the installed hooks do nothing else with it, and APB and SIO
 * words handed to their model where the hooks pass them on to rp2040js.
 */
function accessors(rp, core, cache) {
  const hooks = cache?.sramHooks;
  const { sram } = rp;
  const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const inlineReads = !!hooks && littleEndian && rp.readUint32 === hooks.readUint32 &&
    rp.readUint16 === hooks.readUint16 && rp.readUint8 === hooks.readUint8 && sram.byteOffset === 0;
  const inlineWrites = inlineReads && !hooks.sramClaimed && rp.writeUint8 === hooks.writeUint8 &&
    rp.writeUint16 === hooks.writeUint16 && rp.writeUint32 === hooks.writeUint32;
  const end = SRAM + sram.length;
  const s32 = new Uint32Array(sram.buffer, 0, sram.length >> 2);
  const s16 = new Uint16Array(sram.buffer, 0, sram.length >> 1);
  const view = rp.sramView;
  // Word accesses to the APB and SIO as rp2040js's own methods make them,
  // where the hooks pass them on to those: one call to the model instead
  // of three layers of address checks (a held key's handler reads and
  // writes IO_BANK0 on every delivery).
  const core0 = Object.getPrototypeOf(core);
  const chipIo = inlineWrites && hooks.passOnToChip && core.readUint32 === core0.readUint32 &&
    core.writeUint32 === core0.writeUint32;
  const r32 = chipIo
    ? (addr) => {
      const a = addr >>> 0;
      if ((a & 3) === 0) {
        if (a >= SRAM && a < end - 3) return s32[(a - SRAM) >>> 2];
        if (a >= APB && a < APB + 0x10000000) {
          const p = rp.findPeripheral(a);
          if (p) return p.readUint32(a & 0x3fff);
        } else if (a >= SIO && a < SIO + 0x10000000) return rp.sio.readUint32(a - SIO);
      }
      return core.readUint32(addr);
    }
    : inlineReads
    ? (addr) => {
      const a = addr >>> 0;
      if ((a & 3) === 0 && a >= SRAM && a < end - 3) return s32[(a - SRAM) >>> 2];
      return core.readUint32(addr);
    }
    : (addr) => core.readUint32(addr);
  const r16 = inlineReads
    ? (addr) => {
      if (addr >= SRAM && addr < end - 1) return addr & 1 ? view.getUint16(addr - SRAM, true) : s16[(addr - SRAM) >>> 1];
      return core.readUint16(addr);
    }
    : (addr) => core.readUint16(addr);
  const r8 = inlineReads
    ? (addr) => (addr >= SRAM && addr < end ? sram[addr - SRAM] : core.readUint8(addr))
    : (addr) => core.readUint8(addr);
  const w32 = chipIo
    ? (addr, value) => {
      const a = addr >>> 0;
      if ((a & 3) === 0 && a >= SRAM && a + 3 < end) { s32[(a - SRAM) >>> 2] = value; return; }
      if (a >= APB && a < APB + 0x10000000) {
        // rp2040js looks for a peripheral first, at any alignment
        const p = rp.findPeripheral(a);
        if (p) { p.writeUint32Atomic(a & 0xfff, value, (a & 0x3000) >> 12); return; }
      } else if (a >= SIO && a < SIO + 0x10000000 && !rp.findPeripheral(a)) { rp.sio.writeUint32(a - SIO, value); return; }
      core.writeUint32(addr, value);
    }
    : inlineWrites
    ? (addr, value) => {
      const a = addr >>> 0;
      if ((a & 3) === 0 && a >= SRAM && a + 3 < end) s32[(a - SRAM) >>> 2] = value;
      else core.writeUint32(addr, value);
    }
    : (addr, value) => core.writeUint32(addr, value);
  const w16 = inlineWrites
    ? (addr, value) => {
      if ((addr & 1) === 0 && addr >= SRAM && addr < end - 1) s16[(addr - SRAM) >>> 1] = value;
      else core.writeUint16(addr, value);
    }
    : (addr, value) => core.writeUint16(addr, value);
  const w8 = inlineWrites
    ? (addr, value) => { if (addr >= SRAM && addr < end) sram[addr - SRAM] = value; else core.writeUint8(addr, value); }
    : (addr, value) => core.writeUint8(addr, value);
  return { r32, r16, r8, w32, w16, w8, cio: cyclesIO, inline: inlineReads && inlineWrites };
}

/**
 * The helpers every block calls, one set per translator: `fetch` accounts an
 * instruction fetch as the XIP fetch hook does (false, with nothing changed,
 * where the hook would go to the cache proper: a miss, the cache off or
 * powered down); `step` charges an executed instruction exactly as the run
 * loop does (core cycles, the exception and stall cycles, emulated time, a
 * clock alarm falling due) and says what the loop would do next.
 */
export const GO_ON = 0, LOOK = 1, END = 2;

function helpers(host, core, clock, cache) {
  const { tags, lru, counts, last } = cache;
  // A fetch from the line of the previous one: the hook's shortcut.
  const same = () => { counts[0]++; counts[1]++; return true; };
  const fetch = (line, i, tag, set) => {
    if (last[0] === line) { counts[0]++; counts[1]++; return true; }
    if (!cache.fast) return false;
    if (tags[i] === tag) { counts[0]++; counts[1]++; lru[set] = 1; last[0] = line; last[1] = i << 1; return true; }
    if (tags[i + 1] === tag) { counts[0]++; counts[1]++; lru[set] = 0; last[0] = line; last[1] = (i + 1) << 1; return true; }
    return false;
  };
  // The run loop's arithmetic, in its order (floating point: same inputs, same order, same time).
  const step = (c, until) => {
    core.cycles += c;
    if (host.extraCycles) { c += host.extraCycles; host.extraCycles = 0; }
    host.activeCycles += c;
    const dt = c * host.nsPerCycle;
    const t = clock.nanosCounter + dt;
    const alarm = clock.nextAlarm;
    if (alarm && alarm.nanos <= t) { clock.tick(dt); return t >= until ? END : LOOK; }
    clock.nanosCounter = t;
    return t >= until ? END : GO_ON;
  };
  // The same for an instruction that left the PC register alone: it is
  // brought up to date before the core is given back or an alarm runs.
  const stepAt = (c, until, pc) => {
    core.cycles += c;
    if (host.extraCycles) { c += host.extraCycles; host.extraCycles = 0; }
    host.activeCycles += c;
    const dt = c * host.nsPerCycle;
    const t = clock.nanosCounter + dt;
    const alarm = clock.nextAlarm;
    if (alarm && alarm.nanos <= t) { core.registers[15] = pc; clock.tick(dt); return t >= until ? END : LOOK; }
    clock.nanosCounter = t;
    if (t >= until) { core.registers[15] = pc; return END; }
    return GO_ON;
  };
  return { same, fetch, step, stepAt };
}

/** The call that accounts the fetch of the instruction at `address`. */
function fetchCall(address) {
  const line = (address & 0xffffff) >>> 3;
  const set = line & (SETS - 1);
  return `fetch(${address >>> 3}, ${set << 1}, ${line >>> 10}, ${set})`;
}

const KIND = { alu: 0, mem: 1, end: 2, jump: 3, branch: 4 };

/**
 * Runs a pre-decoded block: one instruction after the other, each a small
 * handler (its semantics as `translateInstruction` gives them) between the
 * same fetch accounting and the same step as a compiled block makes. One
 * runner for every block, so the JIT optimises it once; the handlers are
 * shared between every place the same instruction appears.
 */
function makeRunner(host, core, h, S, hotRuns, onHot) {
  const R = core.registers;
  const { fetch, same, step } = h;
  return (b, n, until) => {
    if (++b.runs >= hotRuns) onHot(b);
    const ops = b.ops, count = ops.length;
    if (n < count - 1) return USE_INTERPRETER;
    for (let k = 0; k < count; k++) {
      const op = ops[k];
      if (op.line < 0) same();
      else if (!fetch(op.line, op.i, op.tag, op.set)) {
        host.translatedInstructions += k;
        return k === 0 ? USE_INTERPRETER : n - (k - 1);
      }
      if (op.wide) same();
      R[15] = op.pc;
      const s = step(op.handler(), until);
      if (s !== 0) { host.translatedInstructions += k + 1; return s === END ? REACHED_END : n - k; }
      const kind = op.kind;
      if (kind !== 0 && (kind === 2 || (kind === 1 ? host.stopFlag || core.interruptsUpdated : kind === 4 && S.tk))) {
        host.translatedInstructions += k + 1;
        return n - k;
      }
    }
    host.translatedInstructions += count;
    return n - (count - 1);
  };
}

export class Translator {
  /**
   * @param {object} host the board: its `rp2040`, `xip` (the XIP cache) and
   *   the run loop's counters `activeCycles`, `extraCycles`, `nsPerCycle`,
   *   `stopFlag`, `translatedInstructions`
   * @param {object} [o]
   * @param {number} [o.threshold] entries at one address, within `windowNs` of
   *   emulated time, before it is compiled
   * @param {number} [o.maxLength] instructions per block at most
   * @param {number} [o.codeBytes] how much of flash, from its start, may be
   *   translated (default: up to the end of the loaded image)
   * @param {'predecode'|'compile'} [o.mode] how blocks run (see above)
   * @param {number} [o.hotRuns] runs of a pre-decoded block, within
   *   `hotWindowNs` of emulated time, before it joins a region (0, the
   *   default: no regions)
   * @param {number} [o.hotWindowNs] that window; a region entered fewer than
   *   `hotRuns` times within it is left until its blocks are hot again
   * @param {number} [o.busyShare] the share of `busyWindowNs` the core must
   *   have been awake for the translator to run (0: always)
   * @param {number} [o.busyWindowNs] that window of emulated time
   */
  constructor(host, { threshold = DEFAULT_THRESHOLD, windowNs = DEFAULT_WINDOW_NS, maxLength = DEFAULT_MAX_LENGTH, codeBytes,
    mode = 'predecode', hotRuns = DEFAULT_HOT_RUNS, hotWindowNs = DEFAULT_HOT_WINDOW_NS,
    busyShare = DEFAULT_BUSY_SHARE, busyWindowNs = DEFAULT_BUSY_WINDOW_NS } = {}) {
    const rp = host.rp2040;
    this.host = host;
    this.rp2040 = rp;
    this.core = rp.core;
    this.cache = host.xip;
    this.threshold = Math.max(1, Math.min(0xffff, threshold));
    this.maxLength = maxLength;
    this.flash = rp.flash;
    // Code is translated inside the loaded image only (its flash ranges).
    let top = 0;
    for (const [start, length] of host.image?.ranges ?? []) top = Math.max(top, start + length - XIP_BASE);
    // (Beyond the flash part's size the window wraps round: not translated.)
    const flashBytes = this.cache ? this.cache.flashMask + 1 : 0;
    this.codeBytes = Math.min(codeBytes ?? top, flashBytes);
    // One entry per byte of code: a PC's bit 0 (left odd by an exception
    // entry) picks the odd byte. One load tells a cold address (the common
    // case: most code is interpreted) from a block.
    this.slots = this.cache ? this.codeBytes : 0;
    this.entry = new Int32Array(this.slots);
    this.blocks = [];
    this.heatSince = new Float64Array(this.slots); // emulated time of the first entry counted
    // Cold addresses looked up in a row, and how many instructions the next
    // cold one stands for (see `interpret`).
    this.misses = 0;
    this.burst = 1;
    this.windowNs = windowNs;
    this.stats = { blocks: 0, instructions: 0, compileMs: 0, offReason: null, regions: 0, regionInstructions: 0, regionMs: 0 };
    // The pre-decoded form of each block in `blocks` (null for a compiled one).
    this.decoded = [];
    this.hotRuns = hotRuns > 0 ? hotRuns : Infinity;
    this.hotWindowNs = hotWindowNs;
    this.lastRegion = null; // the region made last: {fn, members, size, calls, since}
    this.access = accessors(rp, this.core, this.cache);
    if (this.cache) this.helpers = helpers(host, this.core, rp.clock, this.cache);
    this.mode = mode;
    this.handlers = new Map();
    this.shared = { tk: false };
    this.repeat = null; // set by the board: an IrqRepeat
    // The core's awake share over the last window (see `busy`).
    this.busyShare = busyShare;
    this.busyWindowNs = busyWindowNs;
    this.engaged = busyShare <= 0;
    this.window = { since: 0, active: 0, asleep: 0 };
    if (this.cache) this.runner = makeRunner(host, this.core, this.helpers, this.shared, this.hotRuns, (b) => this.heated(b));
    this.watchFlashWrites();
  }

  /** Is the translator still running code? */
  get active() { return this.slots > 0; }

  /**
   * Does the translator run now? The run loop asks between its rounds of
   * steps: true while the core was awake for `busyShare` of the last
   * window of emulated time.
   */
  busy() {
    if (this.busyShare <= 0) return true;
    const host = this.host, w = this.window;
    const now = this.rp2040.clock.nanosCounter;
    if (now - w.since >= this.busyWindowNs) {
      const active = host.activeCycles - w.active, asleep = host.sleepCycles - w.asleep;
      this.engaged = active >= (active + asleep) * this.busyShare;
      w.since = now;
      w.active = host.activeCycles;
      w.asleep = host.sleepCycles;
    }
    return this.engaged;
  }

  /** From now on the interpreter runs everything. */
  turnOff(reason) {
    if (!this.active) return;
    this.slots = 0;
    this.entry = new Int32Array(0);
    this.blocks = [];
    this.decoded = [];
    this.lastRegion = null;
    this.stats.offReason = reason;
  }

  watchFlashWrites() {
    // Every store reaches rp2040js's writeUint32 in the end, which the XIP
    // hooks watch.
    const cache = this.cache;
    if (!cache) return;
    const before = cache.onWindowWrite;
    cache.onWindowWrite = (address) => {
      this.turnOff(`a write to 0x${address.toString(16)}`);
      before(address);
    };
  }

  /**
   * Runs a block at the core's PC if there is one (counting the entry and
   * compiling once the address is hot). Returns what the run loop does
   * next: the step budget left (continue), REACHED_END (stop: emulated time
   * reached `untilNanos`) or USE_INTERPRETER (nothing ran).
   */
  run(n, untilNanos) {
    const core = this.core;
    if (core.interruptsUpdated) return this.runChecked(n, untilNanos);
    const pc = core.registers[15];
    const slot = (pc - XIP_BASE) >>> 0;
    if (slot >= this.slots) return USE_INTERPRETER;
    const entry = this.entry;
    const e = entry[slot];
    if (e >= 0) {
      // Cold: count the entry (as the `burst` instructions it stands for); a
      // block once hot within the window.
      const burst = this.burst;
      const heat = e + burst;
      if (e === 0) this.heatSince[slot] = this.rp2040.clock.nanosCounter;
      if (heat < this.threshold) {
        entry[slot] = heat;
        if (this.misses < MISSES_MAX) this.burst = MIN_BURST + (++this.misses >> MISSES_SHIFT);
        return burst === 1 ? USE_INTERPRETER : this.interpret(burst, n, untilNanos);
      }
      if (this.rp2040.clock.nanosCounter - this.heatSince[slot] > this.windowNs) {
        entry[slot] = 0; // not hot enough: count afresh
        return USE_INTERPRETER;
      }
      const made = this.compile(pc);
      if (made === null) { entry[slot] = NOT_TRANSLATED; return USE_INTERPRETER; }
      entry[slot] = BLOCK - this.blocks.length;
      this.blocks.push(made);
      this.decoded.push(this.made);
      this.misses = 0;
      this.burst = 1;
      return this.enter(made, n, untilNanos);
    }
    if (e === NOT_TRANSLATED) return USE_INTERPRETER;
    this.misses = 0;
    this.burst = 1;
    return this.enter(this.blocks[BLOCK - e], n, untilNanos);
  }

  /**
   * The run loop's own steps for up to `burst` instructions, interpreted,
   * without looking for a block between them: where one cold address
   * follows another, the look costs more than it finds. Each step is the
   * loop's (the same arithmetic, the same reasons to stop), so only the
   * share of code run translated can differ. Returns what `run` does.
   */
  interpret(burst, n, untilNanos) {
    const host = this.host, core = this.core, clock = this.rp2040.clock;
    const most = Math.min(burst, n + 1);
    for (let k = 1; ; k++) {
      if (interpretOne(host, core, clock) >= untilNanos) return REACHED_END;
      if (k >= most || host.stopFlag || core.waiting || core.interruptsUpdated || host.preempt !== null) return n - (k - 1);
    }
  }

  /** Runs `block`, then straight on through the blocks that follow it. */
  enter(block, n, untilNanos) {
    const core = this.core;
    let r = block(n, untilNanos);
    // Straight on to the next block where the run loop would come straight
    // back here: its own step (n--) taken on its behalf.
    const host = this.host;
    const entry = this.entry, blocks = this.blocks;
    while (r > 0 && !host.stopFlag && !core.interruptsUpdated && host.preempt == null) {
      const s = (core.registers[15] - XIP_BASE) >>> 0;
      if (s >= this.slots) return r;
      const e = entry[s];
      if (e > NOT_TRANSLATED - 1) return r; // cold: the loop's step counts it
      const left = blocks[BLOCK - e](r - 1, untilNanos);
      if (left === USE_INTERPRETER) return r; // nothing ran: the loop's step is still to come
      r = left;
    }
    return r;
  }

  /**
   * The interpreter's step when the interrupt state has changed: the check
   * it makes before its instruction (which may enter an exception), then
   * that instruction, from a block where there is one, so that a handler's
   * first instruction and the one after an exception return need not be
   * interpreted.
   */
  runChecked(n, untilNanos) {
    const core = this.core;
    if (core.checkForInterrupts()) {
      core.waiting = false;
      // An interrupt taken back to back: whole deliveries advanced at once (irq-repeat.mjs).
      if (this.repeat !== null) {
        const r = this.repeat.afterEntry(n, untilNanos);
        if (!this.repeat.atEntry) return r;
        n = r;
      }
    }
    const pc = core.registers[15];
    const slot = (pc - XIP_BASE) >>> 0;
    if (slot < this.slots) {
      let e = this.entry[slot];
      // A handler's first instruction, and the one after it, are met only
      // here (the entry leaves a check due): counted here, they turn hot too.
      if (e >= 0 && this.warm(slot, pc, e)) e = this.entry[slot];
      if (e <= BLOCK) {
        this.misses = 0;
        this.burst = 1;
        const r = this.blocks[BLOCK - e](n, untilNanos);
        if (r !== USE_INTERPRETER) return r;
      }
    }
    // The interpreter's instruction without its check, made already; a check
    // still due (an exception was entered) is made before the next one.
    const host = this.host, clock = this.rp2040.clock;
    const due = core.interruptsUpdated;
    core.interruptsUpdated = false;
    const c = core.executeInstruction();
    if (due) core.interruptsUpdated = true;
    return accountStep(host, clock, c) >= untilNanos ? REACHED_END : n;
  }

  /**
   * Counts one entry at a cold `slot` (its count `e`), as `run` does, and
   * makes its block once it is hot within the window; true if it made one.
   */
  warm(slot, pc, e) {
    const now = this.rp2040.clock.nanosCounter;
    if (e === 0) this.heatSince[slot] = now;
    if (e + 1 < this.threshold) { this.entry[slot] = e + 1; return false; }
    if (now - this.heatSince[slot] > this.windowNs) { this.entry[slot] = 0; return false; }
    const made = this.compile(pc);
    if (made === null) { this.entry[slot] = NOT_TRANSLATED; return false; }
    this.entry[slot] = BLOCK - this.blocks.length;
    this.blocks.push(made);
    this.decoded.push(this.made);
    return true;
  }

  /** The halfword of flash at `address`, as the image holds it. */
  half(address) {
    const o = address - XIP_BASE;
    return this.flash[o] | (this.flash[o + 1] << 8);
  }

  /**
   * The instructions of the block at `pc`, as a block runs them: straight
   * on, through B and BL and past conditional branches not taken, up to
   * `maxLength`, ending after an instruction that writes the PC, before
   * one the interpreter must run, or at a jump back into the block.
   */
  walk(pc) {
    const insns = [];
    let cur = pc; // the core's PC at the next instruction (bit 0 as it has it)
    const seen = new Set();
    const limit = XIP_BASE + this.codeBytes;
    while (insns.length < this.maxLength) {
      const address = cur & ~1;
      if (address < XIP_BASE || address + 2 > limit) break;
      const opcode = this.half(address);
      const wide = opcode >> 12 === 0b1111 || opcode >> 11 === 0b11101;
      // A wide instruction's halves must share a cache line: its second
      // fetch is then a hit of that line (a miss there is the interpreter's).
      if (wide && ((address & 6) === 6 || address + 4 > limit)) break;
      const opcode2 = wide ? this.half(address + 2) : 0;
      const insn = translateInstruction(opcode, opcode2, cur);
      if (!insn) break;
      seen.add(cur);
      const next = insn.kind === 'jump' ? insn.target : (cur + (wide ? 4 : 2)) >>> 0;
      insns.push({ ...insn, pc: cur, address, opcode, opcode2, wide, next });
      if (insn.kind === 'end' || (insn.kind === 'jump' && seen.has(insn.target))) break;
      cur = next;
    }
    return insns;
  }

  /** The JavaScript source of the block at `pc`, or null if its first instruction is the interpreter's. */
  source(pc) {
    // First the instructions, then the code: exits need the block's length.
    const insns = this.walk(pc);
    const count = insns.length;
    if (!count) return null;
    // The loop's step budget `n` (the steps left after this block's first)
    // covers the whole block, or the interpreter takes this step: then no
    // instruction needs to look at it, and an exit after instruction k
    // leaves n - k.
    const parts = [`if (n < ${count - 1}) return -2;\nB.translatedInstructions += ${count};\n`];
    let pcSet = true; // the core's PC register holds the next instruction's address
    let afterAlu = false;
    insns.forEach((insn, k) => {
      const { address, wide, opcode, opcode2 } = insn;
      const untaken = (done) => `B.translatedInstructions -= ${count - done};`;
      let js = `// ${hex(address)}: ${opcode.toString(16).padStart(4, '0')}${wide ? ' ' + opcode2.toString(16).padStart(4, '0') : ''}\n`;
      // After an instruction that touched no memory the fetch shortcut still
      // holds the line it left.
      const sameLine = afterAlu && (address >>> 3) === ((address - 2) >>> 3);
      if (k === 0) js += `if (!${fetchCall(address)}) { ${untaken(0)} return -2; }\n`;
      else if (sameLine) js += 'same();\n';
      else js += `if (!${fetchCall(address)}) { ${pcSet ? '' : `R[15] = ${insn.pc}; `}${untaken(k)} return n - ${k - 1}; }\n`;
      if (wide) js += 'same();\n';
      // The PC register is written where the instruction or an access may
      // read it; else only where the block may give the core back.
      const needsPc = insn.kind !== 'alu' || insn.js.includes('R[15]');
      if (needsPc) js += `R[15] = ${insn.pc + 2};\n`;
      js += `c = 1;\n${insn.js}\n`;
      const after = (insn.pc + (wide ? 4 : 2)) >>> 0;
      js += needsPc ? 'if ((s = step(c, until)) !== 0)' : `if ((s = stepAt(c, until, ${after})) !== 0)`;
      js += ` { ${untaken(k + 1)} return s === 2 ? -1 : n - ${k}; }\n`;
      pcSet = needsPc;
      if (insn.kind === 'mem') js += `if (B.stopFlag || core.interruptsUpdated) { ${untaken(k + 1)} return n - ${k}; }\n`;
      if (insn.kind === 'branch') js += `if (tk) { ${untaken(k + 1)} return n - ${k}; }\n`;
      parts.push(js);
      afterAlu = insn.kind === 'alu';
    });
    const last = insns[count - 1];
    parts.push(`${pcSet ? '' : `R[15] = ${(last.pc + 2) >>> 0};\n`}return n - ${count - 1};\n`);
    return { js: parts.join(''), count };
  }

  /** The block at `pc` as pre-decoded handlers run by the shared runner, or null. */
  predecode(pc) {
    const t0 = performance.now();
    // runs/since: how often it ran since when (emulated), for the hot tier.
    const b = { ops: [], pc, runs: 0, since: this.rp2040.clock.nanosCounter, hot: null, dormant: null };
    this.made = b;
    let cur = pc;
    const seen = new Set();
    const limit = XIP_BASE + this.codeBytes;
    let afterAlu = false;
    while (b.ops.length < this.maxLength) {
      const address = cur & ~1;
      if (address < XIP_BASE || address + 2 > limit) break;
      const opcode = this.half(address);
      const wide = opcode >> 12 === 0b1111 || opcode >> 11 === 0b11101;
      if (wide && ((address & 6) === 6 || address + 4 > limit)) break;
      const opcode2 = wide ? this.half(address + 2) : 0;
      const insn = translateInstruction(opcode, opcode2, cur);
      if (!insn) break;
      seen.add(cur);
      const line = (address & 0xffffff) >>> 3, set = line & (SETS - 1);
      const sameLine = b.ops.length > 0 && afterAlu && (address >>> 3) === ((address - 2) >>> 3);
      const last = insn.kind === 'end' || (insn.kind === 'jump' && seen.has(insn.target));
      b.ops.push({
        // line -1: the fetch is the last line's again (the hook's shortcut)
        line: sameLine ? -1 : address >>> 3, i: set << 1, tag: line >>> 10, set,
        wide, pc: (cur + 2) >>> 0, kind: last ? KIND.end : KIND[insn.kind], handler: this.handler(insn),
      });
      afterAlu = insn.kind === 'alu';
      if (last) break;
      cur = insn.kind === 'jump' ? insn.target : (cur + (wide ? 4 : 2)) >>> 0;
    }
    if (!b.ops.length) return null;
    const runner = this.runner;
    this.stats.blocks++;
    this.stats.instructions += b.ops.length;
    this.stats.compileMs += performance.now() - t0;
    // Once in a region, the block runs there; kept behind this one closure,
    // so that the call sites that run blocks see one function, not one per region.
    const clock = this.rp2040.clock, windowNs = this.hotWindowNs;
    return (n, until) => {
      const region = b.hot;
      if (region === null) return runner(b, n, until);
      region.calls++;
      if (clock.nanosCounter - region.since > windowNs && !this.stillHot(region)) return runner(b, n, until);
      return region.fn(n, until);
    };
  }

  /** The handler of one instruction: a function doing its `js`, returning its cycles; one per distinct text. */
  handler(insn) {
    const text = insn.kind === 'branch' ? `${insn.js} S.tk = tk;` : insn.js;
    let fn = this.handlers.get(text);
    if (!fn) {
      const { r32, r16, r8, w32, w16, w8 } = this.access;
      const { fetch } = this.helpers;
      fn = new Function('B', 'core', 'R', 'cio', 'r32', 'r16', 'r8', 'w32', 'w16', 'w8', 'fetch', 'D', 'L', 'S',
        `return function () { let c = 1, tk = false;\n${text}\nreturn c; };`)(this.host, this.core, this.core.registers,
        cyclesIO, r32, r16, r8, w32, w16, w8, fetch, this.cache.data, this.cache.last, this.shared);
      this.handlers.set(text, fn);
    }
    return fn;
  }

  /**
   * A pre-decoded block has run `hotRuns` times: if within the window, it
   * and the blocks that ran nearly as often become a region (hot-region.mjs),
   * which from then on runs in their place while it stays hot; else it
   * counts afresh.
   */
  heated(b) {
    const now = this.rp2040.clock.nanosCounter;
    if (now - b.since > this.hotWindowNs || !this.active) { b.runs = 0; b.since = now; return; }
    if (b.dormant !== null && b.dormant.members.every((d) => d.hot === null)) {
      // Hot again: its region, optimised by now, takes over once more.
      this.wake(b.dormant, now);
      return;
    }
    const t0 = performance.now();
    const least = Math.max(1, Math.floor(this.hotRuns / HOT_SHARE));
    const members = this.decoded.filter((d) => d !== null && d.hot === null && d !== b && d.runs >= least && now - d.since <= this.hotWindowNs)
      .sort((x, y) => y.runs - x.runs);
    members.unshift(b);
    let size = 0;
    const chosen = [];
    for (const d of members) {
      if (size + d.ops.length > HOT_MAX_INSTRUCTIONS) break;
      size += d.ops.length;
      chosen.push(d);
    }
    // Blocks that chain into each other run fastest in one region: the
    // last region, while it is in use and has room, is made again with these added.
    const last = this.lastRegion;
    if (last && last.members[0].hot === last && last.size + size <= HOT_MAX_INSTRUCTIONS) {
      chosen.push(...last.members);
      size += last.size;
    }
    const made = compileRegion(this, chosen.map((d) => d.pc));
    if (made === null) { b.runs = 0; b.since = now; return; }
    const region = { fn: made.fn, members: chosen, size, calls: 0, since: now };
    for (const d of chosen) d.dormant = null;
    this.wake(region, now);
    this.lastRegion = region;
    this.stats.regions++;
    this.stats.regionInstructions += made.instructions;
    this.stats.regionMs += performance.now() - t0;
  }

  /** `region` runs in place of its blocks from now on. */
  wake(region, now) {
    region.calls = 0;
    region.since = now;
    for (const d of region.members) d.hot = region;
  }

  /**
   * A window has passed since `region` was last looked at: if it was
   * entered fewer than `hotRuns` times in it, its code is no longer hot
   * and its blocks run pre-decoded again (a region entered now and then
   * would run in the JIT's slowest tier); they wake it when they are hot
   * once more. Returns whether the region stays in use.
   */
  stillHot(region) {
    const now = this.rp2040.clock.nanosCounter;
    const hot = region.calls >= this.hotRuns;
    region.calls = 0;
    region.since = now;
    if (hot) return true;
    for (const d of region.members) {
      d.hot = null;
      d.dormant = region;
      d.runs = 0;
      d.since = now;
    }
    return false;
  }

  compile(pc) {
    this.made = null;
    if (this.mode === 'predecode') return this.predecode(pc);
    const t0 = performance.now();
    const src = this.source(pc);
    if (!src) return null;
    const { r32, r16, r8, w32, w16, w8 } = this.access;
    const { same, fetch, step, stepAt } = this.helpers;
    const factory = new Function('B', 'core', 'R', 'cio', 'r32', 'r16', 'r8', 'w32', 'w16', 'w8', 'same', 'fetch', 'step', 'stepAt', 'D', 'L',
      `return function block_${(pc >>> 0).toString(16)}(n, until) {\nlet c = 0, s = 0, tk = false;\n${src.js}};`);
    const block = factory(this.host, this.core, this.core.registers, cyclesIO, r32, r16, r8, w32, w16, w8, same, fetch, step, stepAt,
      this.cache.data, this.cache.last);
    this.stats.blocks++;
    this.stats.instructions += src.count;
    this.stats.compileMs += performance.now() - t0;
    return block;
  }
}
