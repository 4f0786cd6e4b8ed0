// The fast interrupt round trip (chip/fast-irq.mjs) changes nothing but host
// time. Whole boards, with it and with rp2040js's own paths (`fastIrq:
// false`), run the same scenarios and must show the same everything
// (test/lockstep.mjs: console bytes and times, every SPI byte with its cycle
// and time, the I2C log, USB, panels, SRAM, the XIP cache, the core's state
// at regular points); both boards translate (in one scenario neither
// does), so the translator's own comparison cannot hide a difference here.
// Then each piece against rp2040js's code on a bare chip, on the states a
// board seldom reaches: a frame off the ends of SRAM, the process stack, a
// misaligned stack, system exceptions, WFI with and without PRIMASK, pins
// past the last one.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { RP2040 } from 'rp2040js';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { lockstep, pagesAndKeys, runChecked, toPanels } from './lockstep.mjs';
import { installExceptionFrames } from '../lib/chip/exception-frames.mjs';
import { installIoBank0Irq } from '../lib/chip/io-bank0-irq.mjs';
import { installPeripheralTable } from '../lib/chip/peripheral-table.mjs';
import { seededRandom } from '../lib/seeded-random.mjs';
import { crc32Mpeg2 } from '../lib/crc.mjs';

const image = findImage();
const SRAM = 0x20000000;
const SRAM_BYTES = 264 * 1024;

const WFI = 0xbf30, CPSIE_I = 0xb662;

/**
 * Counts exception entries: all, those taken inside a handler, and those
 * that end a sleep (taken right after a WFI, or after the CPSIE that follows
 * a WFI with PRIMASK set).
 */
function countEntries(board) {
  const core = board.rp2040.core;
  const flash = board.rp2040.flash;
  const half = (address) => (address >= 0x10000000 && address < 0x10200000
    ? flash[address - 0x10000000] | (flash[address - 0x10000000 + 1] << 8) : -1);
  const seen = { nested: 0, afterWfi: 0, all: 0 };
  const entry = core.exceptionEntry;
  core.exceptionEntry = (n) => {
    seen.all++;
    if (core.IPSR !== 0) seen.nested++;
    const pc = core.PC & ~1;
    if (half(pc - 2) === WFI || (half(pc - 2) === CPSIE_I && half(pc - 4) === WFI)) seen.afterWfi++;
    entry(n);
  };
  return seen;
}

// Every delivery of a held key through the exception paths (repeated ones
// are otherwise advanced without entering them: irq-repeat.test.mjs).
const SCENARIOS = [
  {
    name: 'start-up, time page, a mode click, environment page, held keys',
    opts: { repeat: false },
    script: pagesAndKeys(300),
  },
  {
    name: 'USB host on the console, a line typed on each console during a held key',
    opts: { usb: true, repeat: false },
    script: (board, cp) => {
      toPanels(board, cp);
      board.runUntil((b) => b.usb.configuredUs != null, 2000);
      cp('configured');
      runChecked(board, cp, 100, 25, 'usb');
      board.press(KEYS.mode);
      board.typeConsole('help\r', { usb: true });
      board.typeConsole('time\r');
      runChecked(board, cp, 80, 5, 'typed while held');
      board.release(KEYS.mode);
      runChecked(board, cp, 100, 20, 'released');
    },
  },
  {
    name: 'the interpreter alone: a click, then a held key and its release on the environment page',
    opts: { translate: false },
    script: (board, cp) => {
      toPanels(board, cp);
      board.holdKey(KEYS.mode, 40);
      cp('after the click');
      board.press(KEYS.mode);
      runChecked(board, cp, 30, 5, 'mode held');
      board.release(KEYS.mode);
      runChecked(board, cp, 100, 20, 'released');
    },
  },
];

describe('boards with and without the fast interrupt paths run identically', () => {
  for (const s of SCENARIOS) {
    it(s.name, () => {
      const counts = new Map();
      const r = lockstep((fast) => {
        const board = bootClock({ image, ...s.opts, fastIrq: fast });
        counts.set(board, countEntries(board));
        return board;
      }, s.script);
      assert.equal(r.firstDifference, null, `first difference: ${JSON.stringify(r.firstDifference, null, 1)}`);
      // What the scenario must have gone through for the comparison to mean something.
      const seen = counts.get(r.translated.board);
      assert.ok(seen.all > 10000, `only ${seen.all} exception entries`);
      assert.ok(seen.afterWfi > 0, 'no interrupt ended a WFI');
      assert.ok(seen.nested > 0, 'no interrupt was taken inside another handler');
      assert.deepEqual(counts.get(r.interpreted.board), seen);
    });
  }
});

// A bare chip's core as numbers, with a digest of its SRAM (or of the
// `frameAt` words from there only).
function chipState(rp, frameAt = null) {
  const c = rp.core;
  return {
    r: Array.from(c.registers), banked: c.bankedSP, spsel: c.SPSEL, mode: c.currentMode, ipsr: c.IPSR,
    N: c.N, Z: c.Z, C: c.C, V: c.V, PM: c.PM, waiting: c.waiting, updated: c.interruptsUpdated,
    event: c.eventRegistered, pending: c.pendingInterrupts,
    sys: [c.pendingNMI, c.pendingSVCall, c.pendingPendSV, c.pendingSystick],
    sram: frameAt === null ? crc32Mpeg2(rp.sram) : Array.from({ length: 8 }, (_, i) => rp.sramView.getUint32(frameAt + 4 * i, true)),
    warnings: [...rp.logger.seen],
  };
}

// Two bare chips, rp2040js's and one with `install` applied, sharing a logger
// that records what rp2040js reports.
function chips(install) {
  const make = (fast) => {
    const rp = new RP2040();
    rp.logger = { seen: [], debug() {}, info() {}, warn(c, m) { this.seen.push(m); }, error(c, m) { this.seen.push(`E ${m}`); } };
    // Vectors in SRAM, each the number of its exception (odd: the Thumb bit).
    rp.core.VTOR = SRAM;
    for (let n = 0; n < 48; n++) rp.sramView.setUint32(4 * n, 0x10000001 + 0x100 * n, true);
    if (fast) install(rp);
    return rp;
  };
  return [make(false), make(true)];
}

describe('exception entry and return against rp2040js', () => {
  // [name, stack pointer, process stack?, in a handler?]
  const STACKS = [
    ['main stack in SRAM', SRAM + 0x8000, false, false],
    ['main stack at a word that is not 8-aligned (the frame realigns)', SRAM + 0x8004, false, false],
    ['process stack, thread mode', SRAM + 0x9000, true, false],
    ['nested: taken in a handler', SRAM + 0x7ffc, false, true],
    ['frame ending at the top of SRAM', SRAM + SRAM_BYTES, false, false],
    ['frame starting at the bottom of SRAM', SRAM + 0x20, false, false],
    ['frame running below SRAM', SRAM + 0x10, false, false],
    ['frame running past the top of SRAM', SRAM + SRAM_BYTES + 0x10, false, false],
    ['stack pointer in the APB (registers, not memory)', 0x40014100, false, false],
    ['stack pointer unmapped', 0x30000000, false, false],
  ];
  for (const [name, sp, processStack, inHandler] of STACKS) {
    it(name, () => {
      const pair = chips((rp) => installExceptionFrames(rp));
      const states = [];
      for (const rp of pair) {
        const random = seededRandom(sp);
        const c = rp.core;
        for (let i = 0; i < 16; i++) c.registers[i] = (random() * 2 ** 32) >>> 0;
        c.registers[15] |= 1; // an odd PC is stored even
        if (processStack) { c.SPSEL = 1; c.bankedSP = SRAM + 0x10000; c.registers[13] = sp; }
        else c.registers[13] = sp;
        if (inHandler) { c.currentMode = 1; c.IPSR = 29; }
        c.APSR = 0xa0000000;
        c.exceptionEntry(16 + 13);
        const entered = chipState(rp);
        // Handler code changes the flags and the scratch registers; the return restores them.
        c.APSR = 0x50000000;
        c.registers[0] = 0; c.registers[12] = 0;
        c.exceptionReturn(c.LR);
        states.push([entered, chipState(rp)]);
      }
      assert.deepEqual(states[1], states[0]);
    });
  }

  it('a frame whose stores reach a wrapped accessor goes word by word through it', () => {
    const pair = chips((rp) => installExceptionFrames(rp));
    const logs = pair.map((rp) => {
      const log = [];
      const write = rp.writeUint32.bind(rp), read = rp.readUint32.bind(rp);
      rp.writeUint32 = (a, v) => { log.push(['w', a, v]); write(a, v); };
      rp.readUint32 = (a) => { log.push(['r', a]); return read(a); };
      rp.core.registers[13] = SRAM + 0x8000;
      rp.core.exceptionEntry(16 + 13);
      rp.core.exceptionReturn(rp.core.LR);
      return log;
    });
    assert.equal(logs[0].length, 17); // eight stores, the vector, eight loads
    assert.deepEqual(logs[1], logs[0]);
  });

  it('a model mapped over SRAM takes the stores of a frame there, as rp2040js sends them', () => {
    const logs = chips((rp) => installExceptionFrames(rp)).map((rp) => {
      const log = [];
      rp.peripherals[0x20008] = { writeUint32Atomic: (offset, value, type) => log.push([offset, value, type]) };
      rp.core.registers[13] = SRAM + 0x8010; // the frame from 0x20007ff0 runs into the model's 16 KB
      rp.core.exceptionEntry(16 + 13);
      return [log, chipState(rp)];
    });
    assert.equal(logs[0][0].length, 4);
    assert.deepEqual(logs[1], logs[0]);
  });
});

describe('the interrupt scan against rp2040js', () => {
  it('takes the same exception in 3000 seeded states (priorities, masks, WFI, system exceptions)', () => {
    const random = seededRandom(20);
    const pick = (p) => random() < p;
    const pair = chips((rp) => installExceptionFrames(rp));
    for (let k = 0; k < 3000; k++) {
      const groups = [0, 0, 0, 0];
      for (let irq = 0; irq < 32; irq++) groups[Math.floor(random() * 4)] |= 1 << irq;
      const setup = {
        pending: pick(0.2) ? 0 : (random() * 2 ** 32) & (random() * 2 ** 32),
        enabled: (random() * 2 ** 32) | 0,
        groups: pick(0.1) ? [0xffffffff, 0, 0, 0] : groups,
        ipsr: pick(0.5) ? 0 : [3, 11, 14, 15, 16 + Math.floor(random() * 32)][Math.floor(random() * 5)],
        PM: pick(0.3), waiting: pick(0.3),
        sys: [pick(0.05), pick(0.1), pick(0.1), pick(0.1)],
        shpr2: (random() * 2 ** 32) >>> 0, shpr3: (random() * 2 ** 32) >>> 0,
      };
      const results = pair.map((rp) => {
        const c = rp.core;
        c.registers[13] = SRAM + 0x8000;
        c.SPSEL = 0;
        c.bankedSP = SRAM + 0x9000;
        c.pendingInterrupts = setup.pending;
        c.enabledInterrupts = setup.enabled;
        c.interruptPriorities = [...setup.groups];
        c.IPSR = setup.ipsr;
        c.currentMode = setup.ipsr ? 1 : 0;
        c.PM = setup.PM;
        c.waiting = setup.waiting;
        [c.pendingNMI, c.pendingSVCall, c.pendingPendSV, c.pendingSystick] = setup.sys;
        c.SHPR2 = setup.shpr2;
        c.SHPR3 = setup.shpr3;
        c.interruptsUpdated = true;
        c.eventRegistered = false;
        const taken = c.checkForInterrupts();
        return [taken, chipState(rp, 0x8000 - 0x20)];
      });
      assert.deepEqual(results[1], results[0], `state ${k}: ${JSON.stringify(setup)}`);
    }
  });
});

describe('IO_BANK0 interrupt registers against rp2040js', () => {
  it('reads every word of INTR, INTE, INTF and INTS the same, and INTR writes clear the same edges', () => {
    const random = seededRandom(13);
    const pair = chips((rp) => installIoBank0Irq(rp));
    const ios = pair.map((rp) => rp.findPeripheral(0x40014000));
    for (let round = 0; round < 200; round++) {
      const pins = pair[0].gpio.map(() => [random() * 16, random() * 16, random() * 16].map(Math.floor));
      pair.forEach((rp) => rp.gpio.forEach((p, i) => {
        [p.irqStatus, p.irqEnableMask, p.irqForceMask] = pins[i];
      }));
      // Every offset of the block, including unaligned ones and the status and control words.
      for (let offset = 0; offset < 0x140; offset++) {
        assert.equal(ios[1].readUint32(offset), ios[0].readUint32(offset), `offset 0x${offset.toString(16)}`);
      }
      const offset = 0xf0 + 4 * Math.floor(random() * 4);
      const value = (random() * 2 ** 32) >>> 0;
      const type = Math.floor(random() * 4); // plain, XOR, set, clear aliases
      ios.forEach((io) => io.writeUint32Atomic(offset, value, type));
      assert.deepEqual(pair[1].gpio.map((p) => p.irqStatus), pair[0].gpio.map((p) => p.irqStatus));
      assert.equal(pair[1].core.pendingInterrupts, pair[0].core.pendingInterrupts);
    }
    assert.deepEqual(pair[1].logger.seen, pair[0].logger.seen);
  });
});

describe('the peripheral look-up array', () => {
  it('finds what rp2040js finds at every 16 KB of the address space, and follows later changes of the map', () => {
    const rp = new RP2040();
    const find = (address) => rp.peripherals[(address >>> 14) << 2];
    installPeripheralTable(rp);
    for (let block = 0; block < 2 ** 18; block++) {
      const address = block * 0x4000 + 0x124;
      if (rp.findPeripheral(address) !== find(address)) assert.fail(`0x${address.toString(16)}`);
    }
    const model = { name: 'late' };
    rp.peripherals[0x18000] = model; // as the XIP models are put in
    assert.equal(rp.findPeripheral(0x18000010), model);
    const io = rp.findPeripheral(0x40014000);
    rp.peripherals[0x40014] = model;
    assert.equal(rp.findPeripheral(0x40014120), model);
    delete rp.peripherals[0x40014];
    assert.equal(rp.findPeripheral(0x40014120), undefined);
    rp.peripherals[0x40014] = io;
    assert.equal(rp.findPeripheral(0x40014120), io);
  });
});
