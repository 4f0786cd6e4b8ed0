// The soak: a seeded storm of key presses over the clock in the emulator for
// MINUTES of emulated time, every page checked (see test/soak-storm.mjs).
//
//   node emu/soak.mjs [--image build/firmware/clock.elf] [--minutes 10] [--seed 1] [--no-translate]
//
// Prints the pages checked, the presses, the stack high-water mark, the heap
// and its growth, and how fast the emulator ran; exits 1 on any failure.
import { findImage } from './lib/index.mjs';
import { runSoak } from './test/soak-storm.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const image = opt('--image', findImage());
const minutes = Number(opt('--minutes', '10'));
const seed = Number(opt('--seed', '1'));
const translate = !args.includes('--no-translate'); // every instruction in the interpreter: the same soak, slower

const started = process.hrtime.bigint();
const r = runSoak({ image, minutes, seed, translate, log: (line) => console.log(line) });
const hostS = Number(process.hrtime.bigint() - started) / 1e9;
const s = r.stats;
console.log(`soak: seed ${seed}, ${(r.emulatedMs / 60000).toFixed(2)} emulated min in ${hostS.toFixed(0)} host s ` +
  `(${(r.emulatedMs / 1000 / hostS).toFixed(2)} emulated s per host s)`);
console.log(`soak: ${r.pagesChecked} pages checked (time ${s.time}, date ${s.date}, environment ${s.env}; ` +
  `${s.skipped} overdrawn before they could be checked), ${s.idleChecks} stretches of the stopped display`);
console.log(`soak: ${s.presses} presses (${s.acted} acting, ${s.taps} too short to act, ${s.long} very long mode holds, ` +
  `${s.together} with two keys at once)`);
console.log(`soak: stack high-water ${r.stackHighWater} of ${r.stackSize} bytes (${r.stackAtPaint} in use when painted); ` +
  `heap ${r.heapUsed} bytes after start-up, growth ${r.heapGrowth} bytes`);
if (r.failures.length) {
  console.log(`soak: FAILED\n  ${r.failures.join('\n  ')}`);
  process.exit(1);
}
console.log('soak: passed');
