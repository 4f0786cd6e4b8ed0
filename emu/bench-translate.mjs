#!/usr/bin/env node
// The block translator's gain, phase by phase: two boards, one translating
// hot code and one interpreting everything, run the same phases (start-up,
// the time page, the mode key held, the environment page) in alternating
// slices of emulated time, so that both see the same load on a shared
// machine. Prints instructions per host second and emulated seconds per host
// second (× real time) for each, and the ratio.
//
//   node emu/bench-translate.mjs [--image PATH] [--ms 2000] [--hold-ms 200]
import { bootClock, KEYS } from './lib/board.mjs';
import { findImage } from './lib/image-path.mjs';

const args = process.argv.slice(2);
const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
const image = findImage(arg('--image'));
const runMs = Number(arg('--ms', 2000));
const holdMs = Number(arg('--hold-ms', 200));
const now = () => Number(process.hrtime.bigint()) / 1e9;

const boards = [
  { name: 'translated', board: bootClock({ image }) },
  { name: 'interpreted', board: bootClock({ image, translate: false }) },
];

/** Runs `fn(board, slice)` on both boards in turns until `done(board)`, timing each board's share. */
function phase(name, sliceMs, done) {
  const rows = boards.map(({ board }) => ({ host: 0, e0: board.timeUs, i0: board.instructions }));
  // Turn about (AB BA AB ...), so that neither board always runs first.
  for (let turn = 0; !boards.every(({ board }) => done(board)); turn++) {
    for (const k of turn & 1 ? [1, 0] : [0, 1]) {
      const { board } = boards[k];
      if (done(board)) continue;
      const h0 = now();
      board.runMs(sliceMs);
      rows[k].host += now() - h0;
    }
  }
  const figures = boards.map(({ name: mode, board }, k) => {
    const r = rows[k];
    const emu = (board.timeUs - r.e0) / 1e6;
    const ips = (board.instructions - r.i0) / r.host;
    console.log(`${mode.padEnd(11)} ${name.padEnd(30)} emulated ${(emu * 1000).toFixed(1).padStart(7)} ms  host ${r.host.toFixed(2).padStart(6)} s  ` +
      `${(ips / 1e6).toFixed(1).padStart(5)} M instructions/s  ${(emu / r.host).toFixed(3).padStart(7)} × real time`);
    return emu / r.host;
  });
  console.log(`${''.padEnd(11)} ${name.padEnd(30)} translated / interpreted: ${(figures[0] / figures[1]).toFixed(2)}`);
}

console.log(`image ${image}; two boards in alternating slices, one translating hot flash code and one interpreting`);
const until = (ms) => { const ends = boards.map(({ board }) => board.timeMs + ms); return (b) => b.timeMs >= ends[boards.findIndex((x) => x.board === b)] - 1e-9; };
phase('start-up (first 600 ms)', 20, until(600));
phase(`time page for ${runMs} ms`, 20, until(runMs));
for (const { board } of boards) board.press(KEYS.mode);
phase(`mode key held ${holdMs} ms`, 5, until(holdMs));
for (const { board } of boards) board.release(KEYS.mode);
phase('release and its page', 20, until(300));
phase(`environment page for ${runMs} ms`, 20, until(runMs));
const tr = boards[0].board.translator;
console.log(`translated: ${tr.stats.blocks} blocks of ${tr.stats.instructions} instructions; ` +
  `${((boards[0].board.translatedInstructions / boards[0].board.instructions) * 100).toFixed(1)} % of all instructions ran translated; ` +
  `both boards at ${boards[0].board.timeMs.toFixed(1)} ms with ${boards[0].board.cycles === boards[1].board.cycles ? 'the same' : 'DIFFERENT'} cycle counts`);
