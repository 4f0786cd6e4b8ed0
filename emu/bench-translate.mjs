#!/usr/bin/env node
// The block translator's gain, phase by phase: two boards, one translating
// hot code and one interpreting everything, run the same phases (start-up,
// the time page, the mode key held, the environment page) in alternating
// slices of emulated time, so that both see the same load on a shared
// machine. Prints instructions per host second and emulated seconds per host
// second (× real time) for each, and the ratio.
//
// The two boards share the JIT's code (the interpreter, the device models):
// whichever runs a path first pays for compiling it, which at start-up and
// after a key release is a large share of the phase. So the pair runs twice,
// in fresh processes, once with each board first, and the ratio printed last
// is the geometric mean of the two orders, in which that cost cancels.
//
// Start-up's share is mostly the JIT's first compiling of everything, so its
// ratio swings from one pair of runs to the next: `--rounds N` runs both
// orders N times and prints the geometric mean of all with the range.
//
// `--against DIR` pits this tree's translating board against the one of the
// tree at DIR (another worktree, or an export of a commit; its emu/lib is
// imported, rp2040js is shared) in the same way: the ratio is this tree's
// speed over the other's.
//
// `--alone N` runs each board alone in a process of its own instead, as
// `./clock run` and the page's worker have it (nothing of the JIT's work is
// shared): N rounds, the two boards in turn (which goes first alternating),
// and prints per phase the median of the rounds' ratios with the quartiles.
// A phase's host time then swings by a tenth from one process to the next,
// so it takes 20 rounds or more to tell a few per cent. `--together K`
// starts the two boards of a round at the same moment, K rounds at a time
// (2K processes, one core each), so that a change in the machine's speed
// during a round slows both alike.
//
//   node emu/bench-translate.mjs [--image PATH] [--ms 2000] [--hold-ms 200] [--rounds 1] [--against DIR [--other-image PATH]]
//                                [--first translated|interpreted|this|other] [--alone N [--together K]]
import { execFile, execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { bootClock, KEYS } from './lib/board.mjs';
import { findImage } from './lib/image-path.mjs';

const args = process.argv.slice(2);
const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
const image = findImage(arg('--image'));
const runMs = Number(arg('--ms', 2000));
const holdMs = Number(arg('--hold-ms', 200));
const rounds = Number(arg('--rounds', 1));
const against = arg('--against');
// The other tree's board runs the image of that tree where given (an older
// emulator may not know what a newer image asks of it).
const otherImage = arg('--other-image') ?? image;
const first = arg('--first');
const alone = Number(arg('--alone', 0));
const together = Number(arg('--together', 0));
const only = arg('--only'); // (a child of --alone: this board alone)
const NAMES = against === undefined ? ['translated', 'interpreted'] : ['this', 'other'];
const now = () => Number(process.hrtime.bigint()) / 1e9;
// A hold and its release as the person holding the key has them: from the
// press to 300 ms after the release. (Taken apart, the release can look
// slower on the translating board: the JIT work an interpreting board does
// during its long hold falls into the release on the translating one.)
const HELD_AND_RELEASED = 'held and released, together';

if (alone > 0 && only === undefined) {
  const childArgs = args.filter((a, i) => !['--alone', '--together'].includes(a) && !['--alone', '--together'].includes(args[i - 1]));
  const runs = Object.fromEntries(NAMES.map((name) => [name, []]));
  const child = (name) => [fileURLToPath(import.meta.url), ...childArgs, '--image', image, '--only', name];
  if (together > 0) {
    // Both boards of a round start at once, `together` rounds at a time: a
    // swing in the machine's speed then hits both boards of a round alike.
    const run = (name) => new Promise((done, fail) => execFile(process.execPath, child(name), { encoding: 'utf8' },
      (error, out) => (error ? fail(error) : done(JSON.parse(out)))));
    for (let round = 0; round < alone; round += together) {
      const batch = Array.from({ length: Math.min(together, alone - round) }, () => Promise.all(NAMES.map(run)));
      for (const pair of await Promise.all(batch)) NAMES.forEach((name, k) => runs[name].push(pair[k]));
    }
  } else {
    for (let round = 0; round < alone; round++) {
      for (const name of round & 1 ? [...NAMES].reverse() : NAMES) {
        runs[name].push(JSON.parse(execFileSync(process.execPath, child(name), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] })));
      }
    }
  }
  const quantile = (values, q) => { const v = [...values].sort((x, y) => x - y); return v[Math.min(v.length - 1, Math.floor(q * v.length))]; };
  console.log(`image ${image}; each board alone in a fresh process, ${alone} rounds; ${NAMES[0]} / ${NAMES[1]}, the median of the rounds (quartiles):`);
  for (const phaseName of Object.keys(runs[NAMES[0]][0])) {
    const ratios = runs[NAMES[0]].map((r, k) => runs[NAMES[1]][k][phaseName] / r[phaseName]);
    const host = (name) => quantile(runs[name].map((r) => r[phaseName]), 0.5).toFixed(2);
    console.log(`  ${phaseName.padEnd(30)} ${quantile(ratios, 0.5).toFixed(2)}  (${quantile(ratios, 0.25).toFixed(2)}-${quantile(ratios, 0.75).toFixed(2)})` +
      `   host s, median: ${NAMES[0]} ${host(NAMES[0])}, ${NAMES[1]} ${host(NAMES[1])}`);
  }
  process.exit(0);
}

if (first === undefined && only === undefined) {
  // Both orders, each in a process of its own (a cold JIT each time).
  const ratios = new Map();
  const childArgs = args.filter((a, i) => a !== '--rounds' && args[i - 1] !== '--rounds');
  for (let round = 0; round < rounds; round++) {
    for (const order of NAMES) {
      const out = execFileSync(process.execPath, [fileURLToPath(import.meta.url), ...childArgs, '--image', image, '--first', order],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
      process.stdout.write(out);
      for (const m of out.matchAll(new RegExp(`^ +(.+?) +${NAMES[0]} / ${NAMES[1]}: ([\\d.]+)$`, 'gm'))) {
        ratios.set(m[1], [...(ratios.get(m[1]) ?? []), Number(m[2])]);
      }
    }
  }
  console.log(`${NAMES[0]} / ${NAMES[1]}, geometric mean of both orders${rounds > 1 ? `, ${rounds} times (lowest and highest of one order)` : ''}:`);
  for (const [name, all] of ratios) {
    const mean = Math.exp(all.reduce((sum, r) => sum + Math.log(r), 0) / all.length);
    const range = rounds > 1 ? `  (${Math.min(...all).toFixed(2)}-${Math.max(...all).toFixed(2)})` : '';
    console.log(`  ${name.padEnd(30)} ${mean.toFixed(2)}${range}`);
  }
  process.exit(0);
}
if (only !== undefined) {
  // One board alone: the same phases in the same slices; prints the host seconds of each.
  if (!NAMES.includes(only)) throw new Error(`--only: ${NAMES.join(' or ')}, not ${only}`);
  const lib = only === 'other' ? await import(pathToFileURL(resolve(against, 'emu/lib/board.mjs')).href) : null;
  const board = only === 'interpreted' ? bootClock({ image, translate: false })
    : only === 'other' ? lib.bootClock({ image: otherImage }) : bootClock({ image });
  const host = {};
  const timed = (name, ms, slice) => {
    const end = board.timeMs + ms;
    const h0 = now();
    while (board.timeMs < end - 1e-9) board.runMs(slice);
    host[name] = now() - h0;
  };
  timed('start-up (first 600 ms)', 600, 20);
  timed(`time page for ${runMs} ms`, runMs, 20);
  board.press(KEYS.mode);
  timed(`mode key held ${holdMs} ms`, holdMs, 5);
  board.release(KEYS.mode);
  timed('release and its page', 300, 20);
  timed(`environment page for ${runMs} ms`, runMs, 20);
  host[HELD_AND_RELEASED] = host[`mode key held ${holdMs} ms`] + host['release and its page'];
  console.log(JSON.stringify(host));
  process.exit(0);
}
if (!NAMES.includes(first)) throw new Error(`--first: ${NAMES.join(' or ')}, not ${first}`);

const other = against === undefined ? null : await import(pathToFileURL(resolve(against, 'emu/lib/board.mjs')).href);
const boards = against === undefined
  ? [{ name: 'translated', board: bootClock({ image }) }, { name: 'interpreted', board: bootClock({ image, translate: false }) }]
  : [{ name: 'this', board: bootClock({ image }) }, { name: 'other', board: other.bootClock({ image: otherImage }) }];
if (first === NAMES[1]) boards.reverse();
const translatedBoard = boards.find((b) => b.name === NAMES[0]).board;
const interpretedBoard = boards.find((b) => b.name === NAMES[1]).board;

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
    return r.host;
  });
  const [t, i] = boards[0].name === NAMES[0] ? figures : [figures[1], figures[0]];
  console.log(`${''.padEnd(11)} ${name.padEnd(30)} ${NAMES[0]} / ${NAMES[1]}: ${(i / t).toFixed(3)}`);
  return [t, i];
}

console.log(against === undefined
  ? `image ${image}; two boards in alternating slices, one translating hot flash code and one interpreting; the ${first} board first`
  : `image ${image}; two translating boards in alternating slices, this tree's and ${against}'s; ${first} first`);
const until = (ms) => { const ends = boards.map(({ board }) => board.timeMs + ms); return (b) => b.timeMs >= ends[boards.findIndex((x) => x.board === b)] - 1e-9; };
phase('start-up (first 600 ms)', 20, until(600));
phase(`time page for ${runMs} ms`, 20, until(runMs));
for (const { board } of boards) board.press(KEYS.mode);
const held = phase(`mode key held ${holdMs} ms`, 5, until(holdMs));
for (const { board } of boards) board.release(KEYS.mode);
const released = phase('release and its page', 20, until(300));
console.log(`${''.padEnd(11)} ${HELD_AND_RELEASED.padEnd(30)} ${NAMES[0]} / ${NAMES[1]}: ${((held[1] + released[1]) / (held[0] + released[0])).toFixed(3)}`);
phase(`environment page for ${runMs} ms`, 20, until(runMs));
const tr = translatedBoard.translator;
console.log(`${NAMES[0]}: ${tr.stats.blocks} blocks of ${tr.stats.instructions} instructions; ` +
  `${((translatedBoard.translatedInstructions / translatedBoard.instructions) * 100).toFixed(1)} % of all instructions ran translated; ` +
  `both boards at ${translatedBoard.timeMs.toFixed(1)} ms with ${translatedBoard.cycles === interpretedBoard.cycles ? 'the same' : 'DIFFERENT'} cycle counts`);
