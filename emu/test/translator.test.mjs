// The block translator changes nothing but speed: each scenario runs on a
// board with it and on a board with rp2040js's interpreter alone, and
// everything the two boards show (console bytes and times, every SPI byte
// with its cycle and time, the I2C log, USB, panel memory, SRAM, the XIP
// cache, the core's state at regular points) must be identical. The
// translator compiles after 40 entries here, and even while the core mostly
// sleeps, so that most runs of flash code the scenario reaches are
// translated, and once more with its defaults. A held key's deliveries are executed here, each one, not
// advanced many at a time (irq-repeat.test.mjs checks that).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { lockstep, pagesAndKeys, runChecked, toPanels } from './lockstep.mjs';

const image = findImage();
const EAGER = { threshold: 40, busyShare: 0 }; // (translating even while the core mostly sleeps)

const SCENARIOS = [
  {
    name: 'time page, a mode click, environment page, held keys',
    opts: {},
    script: pagesAndKeys(400),
  },
  {
    name: 'USB host on the console',
    opts: { usb: true },
    script: (board, cp) => {
      toPanels(board, cp);
      board.runUntil((b) => b.usb.configuredUs != null, 2000);
      cp('configured');
      runChecked(board, cp, 200, 50, 'usb');
    },
  },
  {
    name: 'step by step while asleep (no bulk advance)',
    opts: { bulkSleep: false },
    script: (board, cp) => { toPanels(board, cp); runChecked(board, cp, 200, 25, 'stepped'); },
  },
];

describe('translated and interpreted runs are identical', () => {
  for (const s of SCENARIOS) {
    it(s.name, () => {
      const r = lockstep((translate) => bootClock({ image, ...s.opts, translate: translate && EAGER, repeat: false }), s.script);
      const tr = r.translated.board.translator;
      assert.equal(r.firstDifference, null, `first difference: ${JSON.stringify(r.firstDifference, null, 1)}`);
      assert.ok(tr.active, `the translator turned itself off: ${tr.stats.offReason}`);
      assert.ok(tr.stats.blocks > 100, `only ${tr.stats.blocks} blocks were compiled`);
      const share = r.translated.board.translatedInstructions / r.translated.board.instructions;
      assert.equal(r.translated.board.instructions, r.interpreted.board.instructions, 'instruction counts');
      assert.ok(share > 0.3, `only ${(share * 100).toFixed(0)}% of the instructions ran translated`);
    });
  }

  it('held key with the default threshold, with blocks compiled to JavaScript, and in regions', () => {
    for (const translate of [true, { mode: 'compile', threshold: 40 }, { threshold: 40, hotRuns: 100 }]) {
      const held = new Map(); // board -> [instructions, translated] over the hold
      const r = lockstep((t) => bootClock({ image, translate: t && translate, repeat: false }), (board, cp) => {
        toPanels(board, cp);
        board.press(KEYS.mode);
        const i0 = board.instructions, t0 = board.translatedInstructions;
        runChecked(board, cp, 150, 10, 'mode held');
        held.set(board, [board.instructions - i0, board.translatedInstructions - t0]);
        board.release(KEYS.mode);
        runChecked(board, cp, 100, 20, 'released');
      });
      assert.equal(r.firstDifference, null, `first difference: ${JSON.stringify(r.firstDifference, null, 1)}`);
      assert.ok(r.translated.board.translator.stats.blocks > 0);
      if (translate.hotRuns) assert.ok(r.translated.board.translator.stats.regions > 0, 'no region was made');
      // The key's interrupt code turns hot after the long cold stretch of
      // start-up (where cold code is looked at only now and then).
      const [all, translated] = held.get(r.translated.board);
      assert.ok(translated / all > 0.9, `${JSON.stringify(translate)}: only ${((translated / all) * 100).toFixed(1)} % of the hold ran translated`);
    }
  });
});

describe('the translator runs while the core is busy', () => {
  it('rests on the time page, where the core mostly sleeps, and takes over a held key', () => {
    const share = (board, ms) => {
      const i0 = board.instructions, t0 = board.translatedInstructions;
      board.runMs(ms);
      return (board.translatedInstructions - t0) / (board.instructions - i0);
    };
    const resting = bootClock({ image, repeat: false });
    const always = bootClock({ image, repeat: false, translate: { busyShare: 0 } });
    for (const board of [resting, always]) board.runMs(600);
    const [page, pageAlways] = [resting, always].map((board) => share(board, 1000));
    assert.ok(page < 0.01, `${(page * 100).toFixed(1)} % of the time page ran translated`);
    assert.ok(pageAlways > 0.02, `with busyShare 0 only ${(pageAlways * 100).toFixed(1)} % of the time page ran translated`);
    resting.press(KEYS.mode);
    const held = share(resting, 100);
    assert.ok(held > 0.9, `only ${(held * 100).toFixed(1)} % of a held key ran translated`);
  });
});

describe('the CLI with and without --no-translate', () => {
  it('prints the same console and the same cycles, and draws the same panels', async () => {
    const { execFileSync } = await import('node:child_process');
    const { mkdtempSync, readFileSync, rmSync } = await import('node:fs');
    const { tmpdir } = await import('node:os');
    const { join } = await import('node:path');
    const dir = mkdtempSync(join(tmpdir(), 'clock-translate-'));
    try {
      const run = (extra, png) => execFileSync(process.execPath,
        [new URL('../run.mjs', import.meta.url).pathname, '--image', image, '--ms', '700', '--press', '17@500+50',
          '--png', join(dir, png), ...extra], { encoding: 'utf8' });
      const a = run([], 'a.png'), b = run(['--no-translate'], 'b.png');
      // Everything but the host's speed and the file name.
      const same = (text) => text.split('\n').filter((l) => !/host time|--- instructions|--- wrote/.test(l))
        .map((l) => l.replace(/, [\d.]+ emulated MHz, executing at [\d.]+ MHz/, '')).join('\n');
      assert.equal(same(a), same(b));
      assert.match(a, /--- instructions \d+ .*% in \d+ translated blocks/);
      assert.match(b, /all interpreted \(--no-translate\)/);
      assert.ok(readFileSync(join(dir, 'a.png')).equals(readFileSync(join(dir, 'b.png'))), 'the pictures differ');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
