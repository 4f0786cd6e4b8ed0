#!/usr/bin/env node
// How fast the emulated board runs on this machine: boots the image, runs it
// through start-up and a number of page passes, and prints emulated MHz and
// emulated seconds per host second (1.0: real time) for each phase:
// start-up, the time page, a held key (interrupt-bound) and the environment
// page (mostly asleep). `--step` runs without the bulk advance while the core
// sleeps (every DMA byte through the alarm list), for comparison;
// `--no-translate` runs every instruction in the interpreter; `--no-fast-irq`
// takes rp2040js's own exception and interrupt paths; `--no-repeat` executes
// every delivery of a held key's interrupt instead of advancing the ones
// that repeat (lib/chip/irq-repeat.mjs); `--hot-runs N` turns
// on the translator's regions (lib/chip/hot-region.mjs) at N runs, and
// `--hold-ms` makes the hold long enough to see them optimised.
//
//   node emu/bench.mjs [--image PATH] [--ms 2000] [--hold-ms 200] [--step] [--no-translate] [--no-fast-irq] [--no-repeat] [--hot-runs N]
import { bootClock, KEYS } from './lib/board.mjs';
import { findImage } from './lib/image-path.mjs';
import { wireFloorUs, frameFloorUs, MODE0_FRAME_GAP_SCK } from './lib/chip/pl022.mjs';

const args = process.argv.slice(2);
const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
const image = findImage(arg('--image'));
const runMs = Number(arg('--ms', 2000));
const holdMs = Number(arg('--hold-ms', 200));
const hotRuns = Number(arg('--hot-runs', 0));

const now = () => Number(process.hrtime.bigint()) / 1e9;
const t0 = now();
const step = args.includes('--step');
const translate = args.includes('--no-translate') ? false : hotRuns > 0 ? { hotRuns } : true;
const fastIrq = !args.includes('--no-fast-irq');
const repeat = !args.includes('--no-repeat');
const board = bootClock({ image, bulkSleep: !step, translate, fastIrq, repeat });
const tBoot = now() - t0;

function phase(name, fn) {
  const h0 = now(), e0 = board.timeUs, c0 = board.cycles, a0 = board.activeCycles, i0 = board.instructions;
  const r0 = board.repeatedInstructions;
  fn();
  const host = now() - h0, emu = (board.timeUs - e0) / 1e6;
  const cyc = board.cycles - c0, act = board.activeCycles - a0;
  console.log(`${translate ? 'translated ' : 'interpreted'} ${name.padEnd(28)} emulated ${(emu * 1000).toFixed(1).padStart(8)} ms  host ${host.toFixed(2).padStart(6)} s  ` +
    `${((board.instructions - i0) / host / 1e6).toFixed(1).padStart(5)} M instructions/s  ` +
    (board.repeatedInstructions > r0 ? `(${(((board.repeatedInstructions - r0) / (board.instructions - i0)) * 100).toFixed(1)} % advanced)  ` : '') +
    `${(cyc / host / 1e6).toFixed(1).padStart(6)} emulated MHz  (executing ${(act / host / 1e6).toFixed(1)} MHz, ` +
    `${(act / Math.max(cyc, 1) * 100).toFixed(0)}% awake)  ${(emu / Math.max(host, 1e-9)).toFixed(2)} × real time`);
}

console.log(`image ${image}; board set-up ${(tBoot * 1000).toFixed(0)} ms host; ` +
  (step ? 'step by step while the core sleeps' : 'bulk advance while the core sleeps and the DMA feeds the panels') +
  (fastIrq ? '' : "; rp2040js's own exception and interrupt paths"));
phase('start-up to first console line', () => board.waitForConsole(/DEV_Module_Init OK/, 5000));
phase('rest of start-up (panels)', () => {
  board.runUntil(() => board.panels[5].ramWrites > 0, 10000);
});
let frames0 = board.panels.reduce((n, p) => n + p.ramWrites, 0);
// A time-page pass runs from one display-on of panel 5 to the next; the
// panel bytes between them are what the pass had to put on the bus. Taken
// from panel 5's command log and the bus counters (a per-byte listener
// would slow the run it measures).
const panel5 = board.panels[5];
let lastEndUs = null;
function toPassEnd() {
  board.runUntil(() => {
    const c = panel5.commands.at(-1);
    return c !== undefined && c.cmd === 0x29 && c.timeUs !== lastEndUs;
  }, 1000);
  lastEndUs = panel5.commands.at(-1)?.timeUs ?? null;
  return { us: lastEndUs, bytes: board.spiStats.delivered, frames: board.spiStats.deliveredFrames };
}
const passes = [];
phase(`page passes for ${runMs} ms`, () => {
  const endUs = board.timeUs + runMs * 1000;
  passes.push(toPassEnd());
  while (board.timeUs < endUs) passes.push(toPassEnd());
});
const frames = board.panels.reduce((n, p) => n + p.ramWrites, 0) - frames0;
console.log(`frames sent in that time: ${frames} (${(frames / 6).toFixed(1)} six-panel pages); ` +
  `clk_sys ${board.clkSys / 1e6} MHz, SPI ${board.spiHz / 1e6} MHz`);
// Three floors of a pass with the bytes it sent: every byte its own 8-bit
// frame with the PL022's mode-0 gap after it; the six frame images in 16-bit
// frames (one gap per two bytes) and the rest in 8-bit frames; and the
// ideal wire, 8 SCK a byte with no gap. Beside them the floor of the frames
// actually sent.
const FRAME_IMAGE_BYTES = 135 * 240 * 2;
if (passes.length >= 2) {
  const whole = passes.length - 1;
  const passUs = (passes.at(-1).us - passes[0].us) / whole;
  const bytes = (passes.at(-1).bytes - passes[0].bytes) / whole;
  const frames = (passes.at(-1).frames - passes[0].frames) / whole;
  const hz = board.spiHz;
  const imageBytes = 6 * FRAME_IMAGE_BYTES;
  const floors = [
    ['8-bit-frame floor', frameFloorUs(bytes, bytes, hz)],
    ['16-bit floor', frameFloorUs(bytes, bytes - imageBytes / 2, hz)],
    ['ideal 8-SCK wire', wireFloorUs(bytes, hz)],
    [`floor of the ${frames.toFixed(0)} frames sent`, frameFloorUs(bytes, frames, hz)],
  ];
  console.log(`time page: ${whole} passes of ${bytes.toFixed(0)} bytes; pass ${(passUs / 1000).toFixed(2)} ms; ` +
    `mode-0 gap ${MODE0_FRAME_GAP_SCK} SCK a frame`);
  for (const [name, us] of floors) {
    console.log(`  ${name.padEnd(34)} ${(us / 1000).toFixed(2).padStart(7)} ms, pass / floor ${(passUs / us).toFixed(3)}`);
  }
}
// Where the bus stands idle in one pass: every gap between the end of one
// SPI frame and the start of the next, by what lies between them.
function idleByCause() {
  const causes = new Map();
  const add = (cause, us) => {
    const c = causes.get(cause) ?? { us: 0, n: 0 };
    c.us += us; c.n++;
    causes.set(cause, c);
  };
  let prev = null, inFrame = false, startUs = null, done = false;
  const off = board.onSpiByte((e) => {
    if (!e.frameStart || done) return;
    const cmd = !e.dc;
    if (prev && startUs !== null) {
      const gap = e.timeUs - prev.endUs;
      let cause;
      if (cmd && e.byte === 0x2a && prev.cmd && prev.byte === 0x29) {
        cause = e.panel === 0 ? 'clock read, then panel 0 drawn' : 'display-on to the next window (drawing, if not overlapped)';
      } else if (!cmd && prev.cmd && prev.byte === 0x2c) cause = 'memory write to the first pixel (DMA set-up)';
      else if (cmd && e.byte === 0x29 && inFrame) cause = 'last pixel to display-on (drain, set-back)';
      else if (!cmd && inFrame) cause = 'between pixel frames';
      else cause = 'window commands and parameters (GPIO wrappers)';
      add(cause, gap);
    }
    if (cmd && e.byte === 0x29 && e.panel === 5) {
      if (startUs === null) startUs = e.endUs;
      else { done = true; add('(pass)', e.endUs - startUs); }
    }
    if (cmd) inFrame = e.byte === 0x2c;
    prev = { cmd, byte: e.byte, endUs: e.endUs };
  });
  board.runUntil(() => done, 1000);
  off();
  const pass = causes.get('(pass)');
  causes.delete('(pass)');
  const total = [...causes.values()].reduce((s, c) => s + c.us, 0);
  console.log(`idle bus in one pass of ${(pass.us / 1000).toFixed(2)} ms: ${(total / 1000).toFixed(3)} ms`);
  for (const [cause, c] of [...causes.entries()].sort((a, b) => b[1].us - a[1].us)) {
    console.log(`  ${cause.padEnd(58)} ${(c.us / 1000).toFixed(3).padStart(7)} ms in ${String(c.n).padStart(5)} gaps`);
  }
}
idleByCause();
phase(`mode key held ${holdMs} ms`, () => { board.press(KEYS.mode); board.runMs(holdMs); board.release(KEYS.mode); });
phase(`environment page for ${runMs} ms`, () => board.runMs(runMs));
if (board.translator) {
  const st = board.translator.stats;
  console.log(`translated: ${st.blocks} blocks of ${st.instructions} instructions, prepared in ${st.compileMs.toFixed(0)} ms; ` +
    `${((board.translatedInstructions / board.instructions) * 100).toFixed(1)} % of all instructions ran translated` +
    (board.translator.repeat ? `, ${((board.repeatedInstructions / board.instructions) * 100).toFixed(1)} % were advanced as repeated deliveries` : '') +
    (st.regions ? `; ${st.regions} regions of ${st.regionInstructions} instructions made` : ''));
}
