// The whole preemption sweep (test/preempt-sweep.mjs): every instruction of
// every wait loop of the platform layer that a time-page pass runs, and
// seeded random instructions of a pass, each held for 3 us, 2.5 ms, 50 ms
// and 1.5 s; then every wait-loop instruction of a date-page pass, and of an
// environment-page pass with its second's pause (the sleep's own
// instructions too), for the same lengths. Prints the sweep's size, its
// time and every failing point; exits 1 on any failure. Then real very long
// holds of the mode key pressed at sixteen phases of a clock read, 1 to
// 91 us in (test/long-hold-phases.mjs).
//
//   node emu/bench-preempt.mjs [--image build/firmware/clock.elf] [--random 24] [--phases 16]
//                              [--pages time,date,environment]
import { findImage } from './lib/index.mjs';
import { platformFunctions, loopPoints, sweepBoard, passPoints, runSweep, HOLDS_US, SLEEPS } from './test/preempt-sweep.mjs';
import { longHoldAtPhase } from './test/long-hold-phases.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const image = opt('--image', findImage());
const randomPoints = Number(opt('--random', '24'));
const phases = Number(opt('--phases', '16'));
const pages = opt('--pages', 'time,date,environment').split(',');
const map = image.replace(/\.elf$/, '.map');

const s = sweepBoard(image);
const fns = platformFunctions(map, s.board.rp2040.flash);
const n = s.on5();
const loops = loopPoints(s.board, fns, () => s.board.runUntil(() => s.on5() >= n + 2, 2000));
const byObject = {};
for (const p of loops) byObject[p.object] = (byObject[p.object] ?? 0) + 1;
console.log(`preempt sweep: ${loops.length} wait-loop instructions run by a pass (${Object.entries(byObject).map(([o, c]) => `${o} ${c}`).join(', ')})`);
const random = Array.from({ length: randomPoints }, (_, i) => ({ random: { seed: 1000 + i, minGap: 1, maxGap: 200_000 } }));

const sweeps = [];
if (pages.includes('time')) sweeps.push(['wait loops', loops, 'time'], ['random points', random, 'time']);
for (const page of ['date', 'environment'].filter((p) => pages.includes(p))) {
  const ps = sweepBoard(image, { page });
  const points = passPoints(ps, fns, page === 'environment' ? SLEEPS : null);
  sweeps.push([`${page} page`, points, page]);
}
let failed = 0;
for (const [what, points, page] of sweeps) {
  const r = runSweep(image, points, HOLDS_US, { page, log: (line) => console.log(`  FAIL ${line}`) });
  failed += r.failures.length;
  console.log(`preempt sweep, ${what}: ${points.length} points x ${HOLDS_US.length} holds (${HOLDS_US.join(', ')} us) = ` +
    `${r.cases} cases, ${r.reached} reached, ${r.failures.length} failing, in ${(r.hostMs / 1000).toFixed(1)} host s ` +
    `(${(r.emulatedMs / 1000).toFixed(1)} emulated s)`);
}
const started = process.hrtime.bigint();
let phaseFailures = 0;
for (let i = 0; i < phases; i++) {
  const seen = longHoldAtPhase(image, 1 + 6 * i);
  if (seen) { phaseFailures++; console.log(`  FAIL ${seen}`); }
}
failed += phaseFailures;
console.log(`preempt sweep, very long mode holds: ${phases} phases of a clock read (1..${1 + 6 * (phases - 1)} us), ` +
  `${phaseFailures} failing, in ${(Number(process.hrtime.bigint() - started) / 1e9).toFixed(1)} host s`);
if (failed) process.exit(1);
