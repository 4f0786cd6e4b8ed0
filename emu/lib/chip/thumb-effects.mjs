// What each ARMv6-M Thumb instruction reads and writes, as rp2040js's
// interpreter (CortexM0Core.executeInstruction, rp2040js 1.4) executes it:
// the registers that feed its results, the registers that form an address
// or the next PC, the flags it reads and may change, and its memory access.
// Code that follows a value through recorded instructions (what depends on
// what) needs this exactly; emu/test/thumb-effects.test.mjs proves every
// entry against the interpreter itself, over all first halfwords.
//
// The decoder follows the manual's encoding list (ARMv6-M ARM, A5.2 16-bit
// and A5.3 32-bit Thumb encodings). Where rp2040js executes an instruction
// differently from the manual, the table follows rp2040js and says so:
//   - LSRS, ASRS and RORS by a register count of 0 set C to bit 31 of the
//     operand instead of leaving it: C is written, not read. (LSLS by a
//     register count of 0 leaves C, as the manual.)
//   - CMP Rn, PC and BX/BLX PC read the PC as this instruction's address + 2
//     (the manual's PC reads + 4); ADD/MOV from PC read + 4 as the manual.
//   - BLX LR writes LR before it reads it, so it jumps to the next
//     instruction: the old LR is not a target.
//   - STM with its base in the list does not write the base back.
//   - Unpredictable forms (empty register lists, CMP of two low registers in
//     the high-register encoding, ADD PC, PC, MRS to SP) run as written.
//   - MRS to the PC, and MRS of a special register it does not implement,
//     are left undescribed (null).
// BX and POP {..., PC} return from an exception when the value is
// 0xFxxxxxxx in Handler mode: the table describes the plain branch; a caller
// has to check the value it branches to.

export const FLAG_N = 8, FLAG_Z = 4, FLAG_C = 2, FLAG_V = 1;
const NZ = FLAG_N | FLAG_Z, NZC = NZ | FLAG_C, NZCV = NZC | FLAG_V;
const SP = 13, LR = 14, PC = 15;
const bit = (r) => 1 << r;
/** A register operand of the high-register forms: R0-R14 as a mask bit, the PC as none. */
const reg = (r) => (r === PC ? 0 : bit(r));

const NONE = Object.freeze({
  name: '', reads: 0, address: 0, target: 0, pcRead: false, writes: 0,
  flagsIn: 0, flagsOut: 0, branch: 'none', mem: null,
});
const fx = (name, fields) => Object.freeze({ ...NONE, name, ...fields });
const load = (size, signed = false) => Object.freeze({ store: false, size, signed, list: 0, data: -1 });
const store = (size, Rt) => Object.freeze({ store: true, size, signed: false, list: 0, data: Rt });
// LDM/STM/PUSH/POP move whole words; an empty list moves nothing.
const multiple = (isStore, list) =>
  list ? Object.freeze({ store: isStore, size: 4, signed: false, list, data: -1 }) : null;

// B<cond>: the flags each condition tests (EQ NE CS CC MI PL VS VC HI LS GE LT GT LE).
const COND_FLAGS = [FLAG_Z, FLAG_Z, FLAG_C, FLAG_C, FLAG_N, FLAG_N, FLAG_V, FLAG_V,
  FLAG_C | FLAG_Z, FLAG_C | FLAG_Z, FLAG_N | FLAG_V, FLAG_N | FLAG_V,
  FLAG_N | FLAG_V | FLAG_Z, FLAG_N | FLAG_V | FLAG_Z];

// Data processing, 010000 oooo Rm/Rn Rdn: [name, flags in, flags out].
// Rdn is read and written by all but TST/CMP/CMN (read only), RSBS/MVNS (write only).
const DATA_PROCESSING = [
  ['ANDS', 0, NZ], ['EORS', 0, NZ], ['LSLS', FLAG_C, NZC], ['LSRS', 0, NZC],
  ['ASRS', 0, NZC], ['ADCS', FLAG_C, NZCV], ['SBCS', FLAG_C, NZCV], ['RORS', 0, NZC],
  ['TST', 0, NZ], ['RSBS', 0, NZCV], ['CMP', 0, NZCV], ['CMN', 0, NZCV],
  ['ORRS', 0, NZ], ['MULS', 0, NZ], ['BICS', 0, NZ], ['MVNS', 0, NZ],
];

// Load/store register offset, 0101 ooo Rm Rn Rt: [name, store, size, signed].
const REGISTER_OFFSET = [
  ['STR', true, 4], ['STRH', true, 2], ['STRB', true, 1], ['LDRSB', false, 1, true],
  ['LDR', false, 4], ['LDRH', false, 2], ['LDRB', false, 1], ['LDRSH', false, 2, true],
];

// Load/store immediate offset, by opcode bits 15:11: [name, store, size].
const IMMEDIATE_OFFSET = {
  0b01100: ['STR', true, 4], 0b01101: ['LDR', false, 4],
  0b01110: ['STRB', true, 1], 0b01111: ['LDRB', false, 1],
  0b10000: ['STRH', true, 2], 0b10001: ['LDRH', false, 2],
};

const EXTEND = ['SXTH', 'SXTB', 'UXTH', 'UXTB'];
const REVERSE = ['REV', 'REV16', null, 'REVSH'];

function decode16(op) {
  const lo = op & 7, mid = (op >> 3) & 7, hi = (op >> 6) & 7, r8 = (op >> 8) & 7;
  const top = op >> 11;
  switch (top) {
    case 0b00000: { // LSLS Rd, Rm, #imm5; #0 is MOVS Rd, Rm and leaves C
      const imm5 = (op >> 6) & 0x1f;
      return fx(imm5 ? 'LSLS (immediate)' : 'MOVS (register)', { reads: bit(mid), writes: bit(lo), flagsOut: imm5 ? NZC : NZ });
    }
    case 0b00001:
      return fx('LSRS (immediate)', { reads: bit(mid), writes: bit(lo), flagsOut: NZC });
    case 0b00010:
      return fx('ASRS (immediate)', { reads: bit(mid), writes: bit(lo), flagsOut: NZC });
    case 0b00011: { // ADDS/SUBS Rd, Rn, Rm and Rd, Rn, #imm3
      const immediate = op & 0x400, sub = op & 0x200;
      const name = (sub ? 'SUBS' : 'ADDS') + (immediate ? ' (immediate)' : ' (register)');
      return fx(name, { reads: bit(mid) | (immediate ? 0 : bit(hi)), writes: bit(lo), flagsOut: NZCV });
    }
    case 0b00100:
      return fx('MOVS (immediate)', { writes: bit(r8), flagsOut: NZ });
    case 0b00101:
      return fx('CMP (immediate)', { reads: bit(r8), flagsOut: NZCV });
    case 0b00110:
      return fx('ADDS (immediate)', { reads: bit(r8), writes: bit(r8), flagsOut: NZCV });
    case 0b00111:
      return fx('SUBS (immediate)', { reads: bit(r8), writes: bit(r8), flagsOut: NZCV });
    case 0b01000:
      return op & 0x400 ? specialDataAndBranch(op) : dataProcessing(op);
    case 0b01001: // LDR Rt, [PC, #imm8]
      return fx('LDR (literal)', { pcRead: true, writes: bit(r8), mem: load(4) });
    case 0b01010: case 0b01011: {
      const [name, isStore, size, signed = false] = REGISTER_OFFSET[(op >> 9) & 7];
      const address = bit(mid) | bit(hi);
      return isStore
        ? fx(`${name} (register)`, { reads: bit(lo), address, mem: store(size, lo) })
        : fx(`${name} (register)`, { address, writes: bit(lo), mem: load(size, signed) });
    }
    case 0b01100: case 0b01101: case 0b01110: case 0b01111: case 0b10000: case 0b10001: {
      const [name, isStore, size] = IMMEDIATE_OFFSET[top];
      return isStore
        ? fx(`${name} (immediate)`, { reads: bit(lo), address: bit(mid), mem: store(size, lo) })
        : fx(`${name} (immediate)`, { address: bit(mid), writes: bit(lo), mem: load(size) });
    }
    case 0b10010:
      return fx('STR (SP plus immediate)', { reads: bit(r8), address: bit(SP), mem: store(4, r8) });
    case 0b10011:
      return fx('LDR (SP plus immediate)', { address: bit(SP), writes: bit(r8), mem: load(4) });
    case 0b10100: // ADR Rd, label: Align(PC, 4) + imm8 * 4
      return fx('ADR', { pcRead: true, writes: bit(r8) });
    case 0b10101: // the SP's value is data here, not an address
      return fx('ADD (SP plus immediate)', { reads: bit(SP), writes: bit(r8) });
    case 0b10110: case 0b10111:
      return miscellaneous(op);
    case 0b11000: { // STM Rn!, {list}: the base is data too (written back; stored when listed)
      const list = op & 0xff;
      return fx('STM', { reads: list | bit(r8), address: bit(r8), writes: list & bit(r8) ? 0 : bit(r8),
        mem: multiple(true, list) });
    }
    case 0b11001: { // LDM Rn{!}, {list}: written back unless listed
      const list = op & 0xff;
      return fx('LDM', { reads: list & bit(r8) ? 0 : bit(r8), address: bit(r8), writes: list | bit(r8),
        mem: multiple(false, list) });
    }
    case 0b11010: case 0b11011: {
      const cond = (op >> 8) & 0xf;
      // cond 1110 is UDF, 1111 is SVC: neither is described
      return cond >= 0b1110 ? null : fx('B<cond>', { flagsIn: COND_FLAGS[cond], branch: 'cond' });
    }
    case 0b11100:
      return fx('B', { branch: 'always' });
    default:
      return null; // the first halfword of a 32-bit instruction
  }
}

function dataProcessing(op) {
  const code = (op >> 6) & 0xf, Rm = (op >> 3) & 7, Rdn = op & 7;
  const [name, flagsIn, flagsOut] = DATA_PROCESSING[code];
  const noWrite = name === 'TST' || name === 'CMP' || name === 'CMN';
  const noRead = name === 'RSBS' || name === 'MVNS';
  return fx(name === 'RSBS' ? 'RSBS (immediate)' : `${name} (register)`, {
    reads: bit(Rm) | (noRead ? 0 : bit(Rdn)), writes: noWrite ? 0 : bit(Rdn), flagsIn, flagsOut,
  });
}

// 010001 oo: ADD, CMP, MOV with high registers, BX, BLX.
function specialDataAndBranch(op) {
  const Rm = (op >> 3) & 0xf, Rdn = ((op >> 4) & 8) | (op & 7);
  switch ((op >> 8) & 3) {
    case 0: // ADD Rdn, Rm; to the PC it is a branch (bit 0 cleared, no interworking)
      return Rdn === PC
        ? fx('ADD (register)', { target: reg(Rm), pcRead: true, branch: 'register' })
        : fx('ADD (register)', { reads: bit(Rdn) | reg(Rm), pcRead: Rm === PC, writes: bit(Rdn) });
    case 1: // rp2040js reads the PC operand as the register's content: this address + 2
      return fx('CMP (register)', { reads: reg(Rdn) | reg(Rm), pcRead: Rdn === PC || Rm === PC, flagsOut: NZCV });
    case 2:
      return Rdn === PC
        ? fx('MOV (register)', { target: reg(Rm), pcRead: Rm === PC, branch: 'register' })
        : fx('MOV (register)', { reads: reg(Rm), pcRead: Rm === PC, writes: bit(Rdn) });
    default: {
      if (op & 7) return null;
      if (op & 0x80) // BLX: LR is written first, so BLX LR (like BLX PC) goes to the next instruction
        return fx('BLX', { target: Rm === LR ? 0 : reg(Rm), pcRead: true, writes: bit(LR), branch: 'register' });
      return fx('BX', { target: reg(Rm), pcRead: Rm === PC, branch: 'register' });
    }
  }
}

// 1011 xxxx: SP adjustment, extends, PUSH/POP, reverses, CPS, BKPT, hints.
function miscellaneous(op) {
  const Rm = (op >> 3) & 7, Rd = op & 7;
  switch ((op >> 8) & 0xf) {
    case 0x0:
      return fx(op & 0x80 ? 'SUB (SP minus immediate)' : 'ADD (SP plus immediate)',
        { reads: bit(SP), writes: bit(SP) });
    case 0x2:
      return fx(EXTEND[(op >> 6) & 3], { reads: bit(Rm), writes: bit(Rd) });
    case 0x4: case 0x5: { // PUSH {list, LR}: stored in ascending register order below the SP
      const list = (op & 0xff) | (op & 0x100 ? bit(LR) : 0);
      return fx('PUSH', { reads: list | bit(SP), address: bit(SP), writes: bit(SP), mem: multiple(true, list) });
    }
    case 0xa: {
      const name = REVERSE[(op >> 6) & 3];
      return name && fx(name, { reads: bit(Rm), writes: bit(Rd) });
    }
    case 0xc: case 0xd: { // POP {list, PC}
      const list = (op & 0xff) | (op & 0x100 ? bit(PC) : 0);
      return fx('POP', { reads: bit(SP), address: bit(SP), writes: (op & 0xff) | bit(SP),
        branch: op & 0x100 ? 'memory' : 'none', mem: multiple(false, list) });
    }
    case 0xf:
      return op === 0xbf00 ? fx('NOP', {}) : null; // YIELD, WFE, WFI, SEV and the rest: not described
    default:
      return null; // CPS, BKPT, unallocated
  }
}

// Special registers MRS reads (SYSm), and what of the registers and flags each depends on.
// IPSR, PRIMASK, CONTROL and the banked SP are state outside R0-R14 and the flags. MSP and
// PSP are R13 while that stack is the one in use: R13 is declared for both.
const MRS_SOURCES = {
  0: ['APSR', { flagsIn: NZCV }], 3: ['xPSR', { flagsIn: NZCV }], 5: ['IPSR', {}],
  8: ['MSP', { reads: bit(SP) }], 9: ['PSP', { reads: bit(SP) }], 16: ['PRIMASK', {}], 20: ['CONTROL', {}],
};

function decode32(op, op2) {
  if (op >> 11 === 0b11110 && op2 >> 14 === 0b11 && op2 & 0x1000)
    return fx('BL', { pcRead: true, writes: bit(LR), branch: 'always' });
  if (op === 0xf3bf) { // DMB, DSB, ISB (any option)
    const kind = op2 & 0xfff0;
    return kind === 0x8f40 || kind === 0x8f50 || kind === 0x8f60 ? fx(['DSB', 'DMB', 'ISB'][(kind >> 4) & 3], {}) : null;
  }
  if (op === 0xf3ef && op2 >> 12 === 0b1000) {
    const Rd = (op2 >> 8) & 0xf, source = MRS_SOURCES[op2 & 0xff];
    if (Rd === PC || !source) return null;
    return fx(`MRS ${source[0]}`, { ...source[1], writes: bit(Rd) });
  }
  return null; // MSR, UDF.W and what rp2040js does not know
}

/** True where `opcode` is the first halfword of a 32-bit instruction. */
export const isWide = (opcode) => opcode >= 0xe800;

const narrow = new Array(0xe800);

/**
 * What one ARMv6-M Thumb instruction reads and writes as rp2040js's
 * interpreter executes it. `opcode` is the first halfword, `opcode2` the
 * second of a 32-bit instruction (BL, MRS, DMB/DSB/ISB), else ignored.
 * Returns null for what it does not describe: the system instructions that
 * change execution state (CPS, MSR, SVC, BKPT, UDF, WFI, WFE, SEV, YIELD) and
 * what rp2040js does not execute. Otherwise a frozen object:
 *   name      the manual's name of the instruction
 *   reads     R0-R14 whose values the results depend on as data (a written-back
 *             base and the SP of PUSH/POP included)
 *   address   R0-R14 that form a memory address
 *   target    R0-R14 whose value becomes the next PC
 *   pcRead    the PC's value is used as data or address (a relative branch's
 *             own target not counted)
 *   writes    R0-R14 assigned (the same value included, as an empty LDM's base)
 *   flagsIn   NZCV read; flagsOut NZCV the instruction may change
 *   branch    'none' | 'cond' | 'always' | 'register' | 'memory'
 *   mem       null | { store, size, signed, list, data }: list is the registers
 *             moved in ascending address order (bit 14 LR of PUSH, bit 15 PC of
 *             POP), data the register a single store writes out, else -1
 */
export function effects(opcode, opcode2 = 0) {
  if (opcode < 0xe800) {
    let e = narrow[opcode];
    if (e === undefined) narrow[opcode] = e = decode16(opcode);
    return e;
  }
  return decode32(opcode, opcode2 & 0xffff);
}
