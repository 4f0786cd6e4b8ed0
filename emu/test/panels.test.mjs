// End to end: the six panels as the firmware drives them on the emulated
// board. Start-up initialises all six in order, clears panel 0 to white and
// raises the backlight; a frame drawn on the chip reaches the chosen panel
// byte for byte; and the time the chip spends drawing a clock panel is
// printed beside the wire time of sending it.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock } from '../lib/board.mjs';
import { findImage } from '../lib/image-path.mjs';
import { wireFloorUs, frameFloorUs, MODE0_FRAME_GAP_SCK } from '../lib/chip/pl022.mjs';
import { referenceFrame } from './clock-glyphs.mjs';

const WHITE = 0xffff;
const INK = 0x0518;
const FRAME_BYTES = 64800;
const SPI_HZ = 24e6;

const INIT = [
  [0x36, [0x00]],
  [0x3a, [0x05]],
  [0xb2, [0x0c, 0x0c, 0x00, 0x33, 0x33]],
  [0xb7, [0x35]],
  [0xbb, [0x19]],
  [0xc0, [0x2c]],
  [0xc2, [0x01]],
  [0xc3, [0x12]],
  [0xc4, [0x20]],
  [0xc6, [0x0f]],
  [0xd0, [0xa4, 0xa1]],
  [0xe0, [0xd0, 0x04, 0x0d, 0x11, 0x13, 0x2b, 0x3f, 0x54, 0x4c, 0x18, 0x0d, 0x0b, 0x1f, 0x23]],
  [0xe1, [0xd0, 0x04, 0x0c, 0x11, 0x13, 0x2c, 0x3f, 0x44, 0x51, 0x2f, 0x1f, 0x1f, 0x20, 0x23]],
  [0x21, []],
  [0x11, []],
  [0x29, []],
];

const asCommands = (list) => list.map(([cmd, params]) => ({ cmd, params: Array.from(params) }));
const plain = (commands) => commands.map((c) => ({ cmd: c.cmd, params: Array.from(c.params ?? []) }));

describe('panels after start-up', () => {
  let board, afterClear, startUp;

  before(() => {
    board = bootClock({ image: findImage() });
    // The clear of panel 0 is its first memory write; read the panel before
    // the time page sends panel 0 its first frame.
    assert.ok(board.runUntil((b) => b.panels[0].ramBytes >= FRAME_BYTES, 3000), 'panel 0 was cleared');
    afterClear = {
      ramWrites: board.panels[0].ramWrites,
      histogram: board.panels[0].histogram(),
    };
    board.waitForConsole(/humidity:/, 3000);
    startUp = { pwm6: board.pwm(6) };
  });

  it('sends every panel the init table in order, panel 0 first, to each panel separately', () => {
    for (let i = 0; i < 6; i++) {
      const got = plain(board.panels[i].commands.slice(0, INIT.length));
      assert.deepEqual(got, asCommands(INIT), `panel ${i}`);
    }
    for (let i = 0; i < 5; i++) {
      const last = board.panels[i].commands[INIT.length - 1].timeUs;
      const next = board.panels[i + 1].commands[0].timeUs;
      assert.ok(last <= next, `panel ${i} is initialised before panel ${i + 1}`);
    }
    for (const p of board.panels) {
      assert.equal(p.resetCount >= 1, true);
      assert.equal(p.colmod, 0x05);
      assert.equal(p.madctl, 0x00);
      assert.equal(p.inverted, true);
      assert.equal(p.sleeping, false);
    }
  });

  it('clears panel 0 to white with one memory write over the portrait window', () => {
    assert.equal(afterClear.ramWrites, 1, 'only the clear had reached panel 0');
    assert.deepEqual([...afterClear.histogram], [[WHITE, 135 * 240]]);
    const clear = board.panels[0].commands.slice(INIT.length, INIT.length + 3);
    assert.deepEqual(plain(clear), asCommands([
      [0x2a, [0x00, 52, 0x00, 186]],
      [0x2b, [0x00, 40, 0x01, 0x17]],
      [0x2c, []],
    ]));
  });

  it('sends no panel a command within 5 ms of its sleep-out or of the reset release', () => {
    for (const [i, p] of board.panels.entries()) {
      assert.deepEqual(p.warnings, [], `panel ${i}`);
      const out = p.commands.findIndex((c) => c.cmd === 0x11);
      const on = p.commands[out + 1];
      assert.equal(on.cmd, 0x29, `panel ${i}: display-on follows sleep-out`);
      const waitUs = on.timeUs - p.commands[out].timeUs;
      assert.ok(waitUs >= 5000 && waitUs < 5100, `panel ${i}: display-on ${waitUs.toFixed(1)} us after sleep-out`);
    }
  });

  it('raises the backlight to 200 of a wrap of 1000', () => {
    assert.equal(startUp.pwm6.top, 1000);
    assert.equal(startUp.pwm6.ccB, 200);
  });
});

// Collects the SPI bytes of one panel transfer by transfer.
function watchPanel(board, index) {
  const bytes = [];
  board.onSpiByte((e) => {
    if (e.code === index) bytes.push(e);
  });
  return bytes;
}

// Splits a byte stream into commands: [{cmd, data: [...events]}].
function commandsOf(events) {
  const out = [];
  for (const e of events) {
    if (!e.dc) out.push({ cmd: e.byte, at: e, data: [] });
    else if (out.length) out.at(-1).data.push(e);
  }
  return out;
}

describe('a clock frame on the panels', () => {
  let board, stream, visible, gaps, frames;

  before(() => {
    board = bootClock({ image: findImage() });
    board.waitForConsole(/humidity:/, 3000);
    stream = watchPanel(board, 3);
    // Every byte of the first whole page, for the timing figures.
    const all = [];
    board.onSpiByte((e) => all.push(e));
    const ok = board.runUntil(() => {
      const cmds = commandsOf(stream);
      return cmds.some((c, k) => c.cmd === 0x2c && c.data.length === FRAME_BYTES && cmds[k + 1]?.cmd === 0x29);
    }, 2000);
    assert.ok(ok, 'panel 3 received a whole frame');
    visible = board.panels[3].visible();
    // Run on to the end of the next page, so that one page is complete
    // between two clock reads.
    board.runUntil(() => board.panels[5].ramWrites >= 3, 2000);
    ({ gaps, frames } = timings(all));
  });

  it('frames the window, 64,800 bytes and display-on, all with panel 3 selected', () => {
    const cmds = commandsOf(stream);
    const k = cmds.findIndex((c) => c.cmd === 0x2c && c.data.length === FRAME_BYTES);
    assert.ok(k >= 2);
    assert.deepEqual(cmds.slice(k - 2, k + 2).map((c) => [c.cmd, c.data.map((e) => e.byte)]).map(([c, d]) => [c, c === 0x2c ? d.length : d]),
      [[0x2a, [0x00, 52, 0x00, 186]], [0x2b, [0x00, 40, 0x01, 0x17]], [0x2c, FRAME_BYTES], [0x29, []]]);
    assert.equal(cmds[k].data.every((e) => e.panel === 3), true);
    assert.deepEqual(board.spiStats.glitches.slice(0, 3), []);
  });

  it('shows on panel 3 exactly the bytes that went out, high byte first', () => {
    const cmds = commandsOf(stream);
    const frame = cmds.find((c) => c.cmd === 0x2c && c.data.length === FRAME_BYTES).data;
    let wrong = 0;
    for (let i = 0; i < visible.length; i++) {
      if (visible[i] !== ((frame[2 * i].byte << 8) | frame[2 * i + 1].byte)) wrong++;
    }
    assert.equal(wrong, 0, `${wrong} pixels differ from the stream`);
  });

  it('carries a digit in the clock colour inside the digit box on white', () => {
    let ink = 0;
    for (let y = 0; y < 240; y++) {
      for (let x = 0; x < 135; x++) {
        const v = visible[y * 135 + x];
        assert.ok(v === WHITE || v === INK, `pixel (${x}, ${y}) is 0x${v.toString(16)}`);
        if (v === INK) {
          ink++;
          assert.ok(x >= 25 + 2 && x <= 25 + 88 && y >= 50 + 17 && y <= 50 + 115, `ink at (${x}, ${y})`);
        }
      }
    }
    assert.ok(ink > 1000, `${ink} ink pixels`);
  });

  it('is, pixel for pixel, one of the digits that the committed font table draws', () => {
    const same = (frame) => frame.every((v, i) => v === visible[i]);
    const digit = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].find((d) => same(referenceFrame(d)));
    assert.notEqual(digit, undefined, 'panel 3 shows no digit of Font96CN exactly');
  });

  it('reports the draw time of a clock panel beside its wire time', (t) => {
    const mhz = board.clkSys / 1e6;
    const wireMs = wireFloorUs(FRAME_BYTES, SPI_HZ) / 1e3;
    const gapWireMs = wireFloorUs(FRAME_BYTES, SPI_HZ, MODE0_FRAME_GAP_SCK) / 1e3;
    for (const g of gaps) {
      t.diagnostic(`panel ${g.panel}${g.label ? ' (digit + label)' : ' (digit)'}: clear and draw ` +
        `${g.cycles} cycles = ${(g.cycles / mhz / 1e3).toFixed(3)} ms at ${mhz} MHz`);
    }
    for (const f of frames) {
      const frameGapMs = frameFloorUs(FRAME_BYTES, f.dataFrames, SPI_HZ, MODE0_FRAME_GAP_SCK) / 1e3;
      t.diagnostic(`panel ${f.panel} frame: window + 64,800 bytes + display-on ${(f.totalUs / 1e3).toFixed(3)} ms, ` +
        `frame bytes ${(f.dataUs / 1e3).toFixed(3)} ms in ${f.dataFrames} SPI frames (wire time ${wireMs.toFixed(1)} ms at 8 SCK a byte, ` +
        `${gapWireMs.toFixed(1)} ms with the mode-0 gap after every byte, ${frameGapMs.toFixed(1)} ms after every frame)`);
    }
    assert.equal(gaps.length, 5);
    for (const f of frames) assert.ok(f.dataUs >= frameFloorUs(FRAME_BYTES, f.dataFrames, SPI_HZ, MODE0_FRAME_GAP_SCK) - 1);
  });
});

// For the first whole page in `events` (panels 0..5 in a row): the cycles
// from the display-on of panel i to the window command of panel i + 1 (the
// clear and drawing of panel i + 1), and each frame's bus time.
function timings(events) {
  const perPanel = new Map();
  let page = [];
  for (const e of events) {
    if (e.panel === null) continue;
    if (!perPanel.has(e.panel)) perPanel.set(e.panel, []);
    perPanel.get(e.panel).push(e);
    page.push(e);
  }
  // Transfers in order: [{panel, cmds}] for consecutive runs of one panel.
  const runs = [];
  for (const e of page) {
    if (!runs.length || runs.at(-1).panel !== e.panel) runs.push({ panel: e.panel, events: [] });
    runs.at(-1).events.push(e);
  }
  // A whole transfer of a panel begins with its column window.
  const whole = (r, p) => r?.panel === p && !r.events[0].dc && r.events[0].byte === 0x2a;
  const start = runs.findIndex((r, k) => [0, 1, 2, 3, 4, 5].every((p) => whole(runs[k + p], p)));
  assert.ok(start >= 0, 'a whole page 0..5');
  const gaps = [];
  const frames = [];
  for (let j = 0; j < 6; j++) {
    const run = runs[start + j];
    const cmds = commandsOf(run.events);
    const ram = cmds.find((c) => c.cmd === 0x2c);
    frames.push({
      panel: run.panel,
      totalUs: run.events.at(-1).endUs - run.events[0].timeUs,
      dataUs: ram.data.at(-1).endUs - ram.data[0].timeUs,
      dataFrames: ram.data.filter((e) => e.frameStart).length,
    });
    if (j < 5) {
      const next = runs[start + j + 1];
      gaps.push({
        panel: next.panel,
        label: next.panel % 2 === 0,
        cycles: Math.round(next.events[0].cycle - run.events.at(-1).endCycle),
      });
    }
  }
  return { gaps, frames };
}
