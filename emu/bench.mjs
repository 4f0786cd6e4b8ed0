#!/usr/bin/env node
// How fast the emulated board runs on this machine: boots the image, runs it
// through start-up and a number of page passes, and prints emulated MHz and
// emulated seconds per host second (1.0: real time) for each phase:
// start-up, the time page, a held key (interrupt-bound) and the environment
// page (mostly asleep). `--step` runs without the bulk advance while the core
// sleeps (every DMA byte through the alarm list), for comparison;
// `--no-translate` runs every instruction in the interpreter.
//
//   node emu/bench.mjs [--image PATH] [--ms 2000] [--step] [--no-translate]
import { bootClock, KEYS } from './lib/board.mjs';
import { findImage } from './lib/image-path.mjs';
import { wireFloorUs, MODE0_FRAME_GAP_SCK } from './lib/chip/pl022.mjs';

const args = process.argv.slice(2);
const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
const image = findImage(arg('--image'));
const runMs = Number(arg('--ms', 2000));

const now = () => Number(process.hrtime.bigint()) / 1e9;
const t0 = now();
const step = args.includes('--step');
const translate = !args.includes('--no-translate');
const board = bootClock({ image, bulkSleep: !step, translate });
const tBoot = now() - t0;

function phase(name, fn) {
  const h0 = now(), e0 = board.timeUs, c0 = board.cycles, a0 = board.activeCycles, i0 = board.instructions;
  fn();
  const host = now() - h0, emu = (board.timeUs - e0) / 1e6;
  const cyc = board.cycles - c0, act = board.activeCycles - a0;
  console.log(`${translate ? 'translated ' : 'interpreted'} ${name.padEnd(28)} emulated ${(emu * 1000).toFixed(1).padStart(8)} ms  host ${host.toFixed(2).padStart(6)} s  ` +
    `${((board.instructions - i0) / host / 1e6).toFixed(1).padStart(5)} M instructions/s  ` +
    `${(cyc / host / 1e6).toFixed(1).padStart(6)} emulated MHz  (executing ${(act / host / 1e6).toFixed(1)} MHz, ` +
    `${(act / Math.max(cyc, 1) * 100).toFixed(0)}% awake)  ${(emu / Math.max(host, 1e-9)).toFixed(2)} × real time`);
}

console.log(`image ${image}; board set-up ${(tBoot * 1000).toFixed(0)} ms host; ` +
  (step ? 'step by step while the core sleeps' : 'bulk advance while the core sleeps and the DMA feeds the panels'));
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
  return { us: lastEndUs, bytes: board.spiStats.delivered };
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
if (passes.length >= 2) {
  const whole = passes.length - 1;
  const passUs = (passes.at(-1).us - passes[0].us) / whole;
  const bytes = (passes.at(-1).bytes - passes[0].bytes) / whole;
  const floorUs = wireFloorUs(bytes, board.spiHz);
  const gapFloorUs = wireFloorUs(bytes, board.spiHz, MODE0_FRAME_GAP_SCK);
  console.log(`time page: ${whole} passes of ${bytes.toFixed(0)} bytes; ` +
    `pass ${(passUs / 1000).toFixed(2)} ms, wire floor ${(floorUs / 1000).toFixed(2)} ms, ratio ${(passUs / floorUs).toFixed(3)}; ` +
    `wire floor with the ${MODE0_FRAME_GAP_SCK}-SCK frame gap ${(gapFloorUs / 1000).toFixed(2)} ms, ratio ${(passUs / gapFloorUs).toFixed(3)}`);
}
phase("mode key held 200 ms", () => { board.press(KEYS.mode); board.runMs(200); board.release(KEYS.mode); });
phase(`environment page for ${runMs} ms`, () => board.runMs(runMs));
if (board.translator) {
  const st = board.translator.stats;
  console.log(`translated: ${st.blocks} blocks of ${st.instructions} instructions, prepared in ${st.compileMs.toFixed(0)} ms; ` +
    `${((board.translatedInstructions / board.instructions) * 100).toFixed(1)} % of all instructions ran translated`);
}
