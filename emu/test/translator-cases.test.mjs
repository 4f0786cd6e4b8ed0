// The block translator against the interpreter on the cases where a
// translation is most easily wrong: each case puts a small program into
// flash on two boards standing at the image's first instruction (one
// translating every address at its first entry, one interpreting), starts
// both the same way, runs them alike and demands the same core, clock, XIP
// cache, SRAM and whatever the case records on the way. Then a seeded
// differential fuzz of random programs (test/thumb-fuzz.mjs; the long run is
// `node emu/test/thumb-fuzz.mjs --programs N`).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage } from '../lib/index.mjs';
import { coreState, boardState } from './lockstep.mjs';
import { fuzz } from './thumb-fuzz.mjs';

const image = findImage();
const FLASH = 0x10000000;
const AT = 0x180000; // flash offset of the case's program, above the image
const RET = 0x180200; // a second piece of code (an exception's return address)
const B_SELF = 0xe7fe; // B .

function place(board, offset, halves) {
  const f = board.rp2040.flash;
  halves.forEach((v, i) => { f[offset + 2 * i] = v & 0xff; f[offset + 2 * i + 1] = v >> 8; });
}

// 'region': pre-decoded blocks, each made part of a region at its first run.
const FORMS = { predecode: { mode: 'predecode' }, compile: { mode: 'compile' }, region: { mode: 'predecode', hotRuns: 1 } };

// The programs run in place of the image's first instruction, before it
// starts the crystal and the PLL: on the ring oscillator's 6.5 MHz a case's
// few microseconds would be a dozen instructions, so the boards start at
// 125 MHz.
function boards(mode) {
  return [
    bootClock({ image, ringOscillator: false, translate: { threshold: 1, codeBytes: 2 * 1024 * 1024, busyShare: 0, ...FORMS[mode] } }),
    bootClock({ image, ringOscillator: false, translate: false }),
  ];
}

const snapshot = (board) => JSON.stringify({ core: coreState(board), board: boardState(board),
  warnings: board.emulatorWarnings, faults: board.resetFaults, halted: board.halted });

/** A word as two halfwords, for a literal pool. */
const word = (w) => [w & 0xffff, w >>> 16];
// Sixteen ALU instructions that read r7 and the flags: what an alarm or a
// flag restore changes shows in r0-r3.
const BODY = [0x19c0, 0x4179, 0x41ba, 0x1bdb, 0x19c0, 0x4179, 0x41ba, 0x1bdb,
  0x19c0, 0x4179, 0x41ba, 0x1bdb, 0x19c0, 0x4179, 0x41ba, 0x1bdb];

const CASES = [
  {
    name: 'odd PC (as an exception entry leaves it): ADD Rd, PC, MOV Rd, PC, CMP with PC, ADR, literal load',
    code: [0x4478, 0x4679, 0x4578, 0xa201, 0x4b01, 0x46fc, 0xbf00, B_SELF, ...word(0x12345678)],
    pc: FLASH + AT + 1,
    run: (b) => b.runTo(b.rp2040.clock.nanos + 2000),
  },
  {
    name: 'even PC, the same instructions',
    code: [0x4478, 0x4679, 0x4578, 0xa201, 0x4b01, 0x46fc, 0xbf00, B_SELF, ...word(0x12345678)],
    pc: FLASH + AT,
    run: (b) => b.runTo(b.rp2040.clock.nanos + 2000),
  },
  {
    name: 'shifts, rotates and carries at edge values',
    // r1 = 0, 1, 31, 32, 33, 255, 256 in turn, as shift counts and addends
    code: (() => {
      const c = [];
      for (const count of [0, 1, 31, 32, 33, 255]) {
        c.push(0x2100 | count); // MOVS r1, #count
        c.push(0x1c28); // ADDS r0, r5, #0 (r0 = r5)
        c.push(0x4088, 0x1c22, 0x40ca, 0x1c23, 0x410b, 0x1c24, 0x41cc); // LSLS r0,r1; r2=r4; LSRS; r3=r4; ASRS; r4; RORS
        c.push(0x4148, 0x418a, 0x07c3, 0x0803, 0x1003); // ADCS r0,r1; SBCS r2,r1; LSLS r3,r0,#31; LSRS r3,r0,#32; ASRS r3,r0,#32
      }
      return [...c, B_SELF];
    })(),
    pc: FLASH + AT,
    regs: { 4: 0x80000001, 5: 0xffffffff },
    flags: { C: true },
    run: (b) => b.runTo(b.rp2040.clock.nanos + 5000),
  },
  {
    name: 'BX LR returns from an exception and restores the flags; the code after it reads them',
    code: [0x2000, 0x4770], // MOVS r0, #0 (Z set, N/C/V as they were); BX LR
    ret: [0x4149, 0x4152, ...BODY, B_SELF], // ADCS r1,r1; ADCS r2,r2; ...
    pc: FLASH + AT,
    exception: true,
    run: (b) => b.runTo(b.rp2040.clock.nanos + 3000),
  },
  {
    name: 'POP {PC} returns from an exception',
    code: [0xb510, 0x2000, 0xbd10], // PUSH {r4, LR}; MOVS r0, #0; POP {r4, PC}
    ret: [0x4149, 0x4152, ...BODY, B_SELF],
    pc: FLASH + AT,
    exception: true,
    run: (b) => b.runTo(b.rp2040.clock.nanos + 3000),
  },
  {
    name: 'a clock alarm due mid-block: the block stops there, the callback sees the same state',
    code: [...BODY, ...BODY, 0xe7de], // ... B back to the start
    pc: FLASH + AT,
    regs: { 7: 3 },
    run: (b, rec) => {
      const core = b.rp2040.core;
      for (const ns of [37, 101, 333, 334, 1000]) {
        b.timers.schedule(ns, () => {
          rec.push([core.registers[15], core.cycles, b.rp2040.clock.nanos, b.activeCycles, b.instructions]);
          core.registers[7] += 1; // what follows sees the change at once
        });
      }
      b.runTo(b.rp2040.clock.nanos + 2000);
    },
  },
  {
    name: 'runs that end inside a block, and the step budget (a look every 20000 steps)',
    code: [...BODY, ...BODY, 0xe7de],
    pc: FLASH + AT,
    regs: { 7: 5 },
    run: (b, rec) => {
      const core = b.rp2040.core;
      for (const ns of [1, 7, 8, 15, 16, 100, 1]) {
        b.runTo(b.rp2040.clock.nanos + ns);
        rec.push([core.registers[15], core.cycles]);
      }
      b.runTo(b.rp2040.clock.nanos + 800e3, () => { rec.push([core.registers[15], core.cycles, b.rp2040.clock.nanos]); return false; });
    },
  },
  {
    name: 'an XIP miss mid-block (the cache flushed by the program itself)',
    // r6 = XIP_CTRL FLUSH (from the pool); STR r6, [r6] flushes every line
    code: [0x4e03, 0x19c0, 0x6036, 0x19c0, 0x19c0, 0x19c0, 0x19c0, 0xe7f7, ...word(0x14000004)],
    pc: FLASH + AT,
    regs: { 7: 1 },
    run: (b) => b.runTo(b.rp2040.clock.nanos + 4000),
  },
  {
    name: 'a write into the flash window turns translation off; results stay the same',
    code: [0x4e03, 0x19c0, 0x6030, 0x19c0, 0x19c0, 0x19c0, 0x19c0, 0xe7f7, ...word(FLASH + AT + 0x100)],
    pc: FLASH + AT,
    regs: { 7: 1 },
    translatorOff: true,
    run: (b) => b.runTo(b.rp2040.clock.nanos + 4000),
  },
  {
    name: 'word loads and stores on the APB and the SIO: IO_BANK0 and its XOR alias, GPIO, a hole with no model, a block held in reset',
    code: [
      0x4e06, 0x68b1, 0x6830, // r6 = PROC0_INTS0; LDR r1, [r6, #8] (INTS2); LDR r0, [r6]
      0x4d06, 0x686a, 0x616f, 0x692b, // r5 = SIO; LDR r2, GPIO_IN; STR r7, GPIO_OUT_SET; LDR r3, GPIO_OUT
      0x4c05, 0x6820, 0x6027, // r4 = a hole in the APB; LDR r0, [r4]; STR r7, [r4]
      0x4e04, 0x6037, 0x3701, 0xe7f1, // r6 = PROC0_INTE2's XOR alias; STR r7, [r6]; ADDS r7, #1; B to the start
      ...word(0x40014120), ...word(0xd0000000), ...word(0x40068000), ...word(0x40015108),
    ],
    pc: FLASH + AT,
    regs: { 7: 0x00f00f0f },
    run: (b, rec) => {
      b.runTo(b.rp2040.clock.nanos + 20000);
      b.rp2040.writeUint32(0x4000f000, 1 << 5); // IO_BANK0 out of reset (RESETS clear alias)
      b.runTo(b.rp2040.clock.nanos + 20000);
      rec.push(b.rp2040.gpio.map((p) => p.irqEnableMask), b.rp2040.core.pendingInterrupts);
    },
  },
  {
    name: 'an instruction rp2040js does not know, and system instructions, stay with the interpreter',
    code: [0x19c0, 0xb672, 0x19c0, 0xf3bf, 0x8f5f, 0x19c0, 0xb662, 0x19c0, 0xbf10, 0x19c0, 0xe8f0, 0x19c0, B_SELF],
    pc: FLASH + AT,
    regs: { 7: 1 },
    run: (b) => b.runTo(b.rp2040.clock.nanos + 2000),
  },
];

function start(board, c) {
  const core = board.rp2040.core;
  place(board, AT, c.code);
  if (c.ret) place(board, RET, c.ret);
  for (let i = 0; i < 13; i++) core.registers[i] = (0x9e3779b9 * (i + 1)) >>> 0;
  for (const [i, v] of Object.entries(c.regs ?? {})) core.registers[i] = v;
  core.registers[13] = 0x20020000;
  core.registers[14] = 0xffffffff;
  Object.assign(core, { N: false, Z: false, C: false, V: false }, c.flags ?? {});
  if (c.exception) {
    // In a handler, with an exception frame on the main stack: the flags
    // saved in it (N, C, V) differ from the ones the handler leaves.
    const sp = core.registers[13] - 32;
    const frame = [1, 2, 3, 4, 12, 0x10000001, FLASH + RET, 0xb1000000];
    frame.forEach((v, i) => board.rp2040.writeUint32(sp + 4 * i, v));
    core.registers[13] = sp;
    core.registers[14] = 0xfffffff9;
    core.currentMode = 1;
    core.IPSR = 3;
  }
  core.registers[15] = c.pc;
}

describe('translator against interpreter, case by case', () => {
  for (const c of CASES) for (const mode of Object.keys(FORMS)) {
    it(`${c.name} (${mode})`, () => {
      const results = boards(mode).map((b) => {
        start(b, c);
        const rec = [];
        c.run(b, rec);
        return { b, rec: JSON.stringify(rec), state: snapshot(b) };
      });
      const [t, i] = results;
      assert.equal(t.state, i.state);
      assert.equal(t.rec, i.rec);
      assert.ok(!t.b.halted, `the board stopped: ${JSON.stringify(t.b.halted)}`);
      if (c.translatorOff) {
        assert.equal(t.b.translator.active, false, 'the translator is off after the write');
      } else {
        assert.ok(t.b.translator.active, `translator off: ${t.b.translator.stats.offReason}`);
        assert.ok(t.b.translatedInstructions > 0, 'some instructions ran translated');
      }
    });
  }

  it('seeded differential fuzz: random programs, no difference', () => {
    // Pre-decoded blocks of the default length, compiled long ones that
    // follow many branches, and regions.
    for (const [seed, maxLength, mode, programs = 150] of [[1, 16, 'predecode'], [2, 48, 'compile'], [3, 48, 'predecode'], [4, 16, 'region', 60]]) {
      const r = fuzz({ seed, programs, image, length: 60, maxLength, mode });
      assert.equal(r.difference, null, JSON.stringify(r.difference, null, 1));
      assert.ok(r.translated > r.instructions / 2, `${r.translated} of ${r.instructions} translated`);
    }
  });
});
