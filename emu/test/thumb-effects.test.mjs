// The table of what each Thumb instruction reads and writes
// (lib/chip/thumb-effects.mjs), proven against rp2040js's interpreter on a
// bare core with a mock memory (test/thumb-effects-check.mjs says what is
// checked). Every first halfword with two register/flag states each; the
// deeper sweep: `node emu/test/thumb-effects-check.mjs --states 50`.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { effects, FLAG_Z, FLAG_C, FLAG_N, FLAG_V } from '../lib/chip/thumb-effects.mjs';
import { checkTable } from './thumb-effects-check.mjs';

const range = (from, to) => Array.from({ length: to - from }, (_, i) => from + i);
const hex = (v) => `0x${v.toString(16)}`;

describe('Thumb instruction effects against the interpreter', () => {
  it('every first halfword: what is described holds, what is not is rejected or a system instruction', (t) => {
    const res = checkTable({ states: 2 });
    assert.deepEqual(res.failures, []);
    // Left out though they stay inside registers, flags and memory: MSR (it
    // changes execution state in other forms) and MRS to the PC (a branch to
    // a special register's value).
    const unexplained = res.silent.filter(([op, op2]) =>
      !(op >> 4 === 0xf38 && op2 >> 8 === 0x88) && !(op === 0xf3ef && op2 >> 12 === 0x8 && ((op2 >> 8) & 0xf) === 0xf));
    assert.deepEqual(unexplained.map(([a, b]) => `${hex(a)} ${hex(b)}`), []);
    assert.ok(res.silent.length > 0, 'the MSR and MRS-to-PC forms ran');
    t.diagnostic(`${res.described} forms described, ${res.undescribed} not`);
    for (const [k, n] of [...res.overDeclared].sort()) t.diagnostic(`declared, shown by no state: ${k} (${n})`);
  });

  it('covers every data-processing, load/store, stack, branch and extend encoding', () => {
    // A few per group, named as the manual names them; the sweep above proves them.
    const cases = [
      [0x4148, 'ADCS (register)'], [0xa901, 'ADD (SP plus immediate)'], [0x4468, 'ADD (register)'],
      [0xa001, 'ADR'], [0x1088, 'ASRS (immediate)'], [0xd0fe, 'B<cond>'], [0xe7fe, 'B'],
      [0x4798, 'BLX'], [0x4770, 'BX'], [0x42c8, 'CMN (register)'], [0x4548, 'CMP (register)'],
      [0xc803, 'LDM'], [0x4801, 'LDR (literal)'], [0x5e08, 'LDRSH (register)'], [0x9801, 'LDR (SP plus immediate)'],
      [0x4340, 'MULS (register)'], [0x46c0, 'MOV (register)'], [0x4240, 'RSBS (immediate)'], [0xbd10, 'POP'],
      [0xb510, 'PUSH'], [0xba08, 'REV'], [0xbac8, 'REVSH'], [0xc103, 'STM'], [0x8048, 'STRH (immediate)'],
      [0xb081, 'SUB (SP minus immediate)'], [0xb248, 'SXTB'], [0xb2c8, 'UXTB'], [0xbf00, 'NOP'],
    ];
    for (const [op, name] of cases) assert.equal(effects(op)?.name, name, hex(op));
    const wide = [[0xf000, 0xf800, 'BL'], [0xf3bf, 0x8f5f, 'DMB'], [0xf3bf, 0x8f4f, 'DSB'], [0xf3bf, 0x8f6f, 'ISB'],
      [0xf3ef, 0x8010, 'MRS PRIMASK'], [0xf3ef, 0x8000, 'MRS APSR']];
    for (const [op, op2, name] of wide) assert.equal(effects(op, op2)?.name, name, `${hex(op)} ${hex(op2)}`);
    // the system instructions that change execution state are not described
    for (const [op, op2] of [[0xb672], [0xb662], [0xdf00], [0xbe00], [0xde00], [0xbf30], [0xbf20], [0xbf40],
      [0xbf10], [0xf380, 0x8810], [0xf7f0, 0xa000]]) assert.equal(effects(op, op2), null, hex(op));
  });

  // Faults of the kinds a hand-written table has, each planted in a copy of
  // the table: the proof must reject every one.
  const only = (opcodes, change) => {
    const set = new Set(opcodes);
    return { opcodes, mutate: (e, op, op2) => (e && set.has(op) ? change(e, op, op2) : e) };
  };
  // a description given to what the table leaves undescribed
  const planted = (opcodes, e) => ({ opcodes, mutate: (old, op) => (opcodes.includes(op) ? e : old) });
  const MUTATIONS = [
    ['ADDS Rd, Rn, Rm without Rm in reads', only(range(0x1800, 0x1a00), (e, op) => ({ ...e, reads: e.reads & ~(1 << ((op >> 6) & 7)) }))],
    ['ANDS without Z in flagsOut', only(range(0x4000, 0x4040), (e) => ({ ...e, flagsOut: e.flagsOut & ~FLAG_Z }))],
    ['LDR Rt, [Rn, #imm] with Rn as data, not address', only(range(0x6800, 0x7000), (e) => ({ ...e, reads: e.address, address: 0 }))],
    ['LSLS Rdn, Rm without C in flagsIn (a count of 0 keeps C)', only(range(0x4080, 0x40c0), (e) => ({ ...e, flagsIn: 0 }))],
    ['ADCS without the carry in', only(range(0x4140, 0x4180), (e) => ({ ...e, flagsIn: 0 }))],
    ['STR Rt, [Rn, #imm] storing Rn, not Rt', only(range(0x6000, 0x6800), (e, op) => ({ ...e, mem: { ...e.mem, data: (op >> 3) & 7 } }))],
    ['PUSH without LR in the list', only(range(0xb500, 0xb600), (e) => ({ ...e, mem: { ...e.mem, list: e.mem.list & 0xff } }))],
    ['POP {..., PC} as no branch', only(range(0xbd00, 0xbe00), (e) => ({ ...e, branch: 'none' }))],
    ['BX Rm with Rm as data, not target', only(range(0x4700, 0x4778), (e) => ({ ...e, reads: e.target, target: 0 }))],
    ['ADR without the PC', only(range(0xa000, 0xa800), (e) => ({ ...e, pcRead: false }))],
    ['MRS Rd, APSR reading no flags', only([0xf3ef], (e, op, op2) => ((op2 & 0xff) === 0 ? { ...e, flagsIn: 0 } : e))],
    ['B<cond> GE reading N only', only(range(0xda00, 0xdb00), (e) => ({ ...e, flagsIn: FLAG_N }))],
    ['LDRSB as an unsigned load', only(range(0x5600, 0x5800), (e) => ({ ...e, mem: { ...e.mem, signed: false } }))],
    ['CMP writing no V', only(range(0x2800, 0x3000), (e) => ({ ...e, flagsOut: e.flagsOut & ~FLAG_V }))],
    ['LDM without its base written back', only(range(0xc800, 0xd000), (e, op) => ({ ...e, writes: e.writes & op & 0xff }))],
    ['UDF (cond 1110) described as a conditional branch', planted(range(0xde00, 0xdf00), { ...effects(0xd000), flagsIn: FLAG_Z | FLAG_C | FLAG_N | FLAG_V })],
    ['SVC (cond 1111) described as a conditional branch', planted(range(0xdf00, 0xe000), { ...effects(0xd000), flagsIn: FLAG_Z | FLAG_C | FLAG_N | FLAG_V })],
    ['WFI described as a NOP', planted([0xbf30], effects(0xbf00))],
    ['an unallocated encoding (REV 0xba80) described', planted(range(0xba80, 0xbac0), effects(0xba00))],
  ];
  for (const [name, { opcodes, mutate }] of MUTATIONS) {
    it(`rejects a table with ${name}`, () => {
      const res = checkTable({ effects: (op, op2) => mutate(effects(op, op2), op, op2), opcodes, maxFailures: 1 });
      assert.ok(res.failures.length > 0, 'the planted fault went unnoticed');
    });
  }
});
