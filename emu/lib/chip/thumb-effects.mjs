// A first table of instruction effects: the forms the GPIO interrupt handler and the key callback use.
export const FLAG_N = 8, FLAG_Z = 4, FLAG_C = 2, FLAG_V = 1;
const NZCV = 15, NZ = 12, NZC = 14;
const b = (r) => 1 << r;
const E = (o) => ({ reads: 0, address: 0, target: 0, pcRead: false, writes: 0, flagsIn: 0, flagsOut: 0, branch: 'none', mem: null, ...o });
export function effects(op, op2) {
  if (op >> 11 === 0b00000 || op >> 11 === 0b00001) { const Rm = (op >> 3) & 7, Rd = op & 7; const imm = (op >> 6) & 31; return E({ reads: b(Rm), writes: b(Rd), flagsOut: imm === 0 && op >> 11 === 0 ? NZ : NZC }); }
  if (op >> 9 === 0b0001100 || op >> 9 === 0b0001101) { return E({ reads: b((op >> 6) & 7) | b((op >> 3) & 7), writes: b(op & 7), flagsOut: NZCV }); }
  if (op >> 9 === 0b0001110 || op >> 9 === 0b0001111) { return E({ reads: b((op >> 3) & 7), writes: b(op & 7), flagsOut: NZCV }); }
  if (op >> 11 === 0b00100) return E({ writes: b((op >> 8) & 7), flagsOut: NZ });
  if (op >> 11 === 0b00101) return E({ reads: b((op >> 8) & 7), flagsOut: NZCV });
  if (op >> 11 === 0b00110 || op >> 11 === 0b00111) return E({ reads: b((op >> 8) & 7), writes: b((op >> 8) & 7), flagsOut: NZCV });
  if (op >> 6 === 0b0100000000) return E({ reads: b(op & 7) | b((op >> 3) & 7), writes: b(op & 7), flagsOut: NZ }); // ANDS
  if (op >> 6 === 0b0100001000) return E({ reads: b(op & 7) | b((op >> 3) & 7), flagsOut: NZ }); // TST
  if (op >> 6 === 0b0100000010) return E({ reads: b(op & 7) | b((op >> 3) & 7), writes: b(op & 7), flagsOut: NZC }); // LSLS reg
  if (op >> 6 === 0b0100001110) return E({ reads: b(op & 7) | b((op >> 3) & 7), writes: b(op & 7), flagsOut: NZ }); // BICS
  if (op >> 7 === 0b010001111) return E({ target: b((op >> 3) & 15), writes: b(14), branch: 'register' }); // BLX
  if (op >> 7 === 0b010001110) return E({ target: b((op >> 3) & 15), branch: 'register' }); // BX
  if (op >> 11 === 0b01001) return E({ pcRead: true, writes: b((op >> 8) & 7), mem: { store: false, size: 4, signed: false, list: 0, data: -1 } });
  if (op >> 11 === 0b01100) { const Rn = (op >> 3) & 7, Rt = op & 7; return E({ address: b(Rn), reads: b(Rt), mem: { store: true, size: 4, signed: false, list: 0, data: Rt } }); }
  if (op >> 11 === 0b01101) { const Rn = (op >> 3) & 7, Rt = op & 7; return E({ address: b(Rn), writes: b(Rt), mem: { store: false, size: 4, signed: false, list: 0, data: -1 } }); }
  if (op >> 9 === 0b0101100) { const Rm = (op >> 6) & 7, Rn = (op >> 3) & 7, Rt = op & 7; return E({ address: b(Rn) | b(Rm), writes: b(Rt), mem: { store: false, size: 4, signed: false, list: 0, data: -1 } }); }
  if (op >> 11 === 0b10010) { const Rt = (op >> 8) & 7; return E({ address: b(13), reads: b(Rt), mem: { store: true, size: 4, signed: false, list: 0, data: Rt } }); }
  if (op >> 11 === 0b10011) { const Rt = (op >> 8) & 7; return E({ address: b(13), writes: b(Rt), mem: { store: false, size: 4, signed: false, list: 0, data: -1 } }); }
  if (op >> 9 === 0b1011010) { const list = (op & 0xff) | ((op & 0x100) << 6); return E({ address: b(13), reads: list, writes: b(13), mem: { store: true, size: 4, signed: false, list, data: -1 } }); }
  if (op >> 9 === 0b1011110) { const list = (op & 0xff) | ((op & 0x100) << 7); return E({ address: b(13), writes: (list & 0x7fff) | b(13), branch: list & 0x8000 ? 'memory' : 'none', mem: { store: false, size: 4, signed: false, list, data: -1 } }); }
  if (op >> 12 === 0b1101 && ((op >> 8) & 0xf) < 14) return E({ flagsIn: NZCV, branch: 'cond' });
  if (op >> 11 === 0b11100) return E({ branch: 'always' });
  if (op === 0x46c0) return E({ reads: b(8), writes: b(8) });
  return null;
}
