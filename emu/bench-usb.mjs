#!/usr/bin/env node
// The USB late-interrupt sweep in full: every host behaviour of
// test/usb-behaviours.mjs with the USB interrupt taken 0 to 25 us late in
// steps of 0.25 us. Prints, for each behaviour, how many points went wrong
// and the first few of them; the tests run a subset of the points.
//
//   node emu/bench-usb.mjs [--image PATH] [--step 0.25] [--revision 2]
import { CONTROL_BEHAVIOURS, TOGGLE_BEHAVIOURS, sweepControl, runTogglePoint, latencies } from './test/usb-behaviours.mjs';
import { findImage } from './lib/image-path.mjs';

const args = process.argv.slice(2);
const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
process.env.CLOCK_IMAGE = findImage(arg('--image'));
const points = latencies(Number(arg('--step', 0.25)));
const revision = Number(arg('--revision', 2));

const now = () => Number(process.hrtime.bigint()) / 1e9;
function report(name, results, seconds) {
  const bad = results.filter((r) => r.wrong);
  // Points where the only fault found is a store into a buffer in use.
  const storesOnly = bad.filter((r) => r.wrong.split(' | ').every((w) => /stores into buffers in use/.test(w))).length;
  const visible = results.filter((r) => !r.wrong && r.failedVisibly).length;
  console.log(`${name}\n  ${results.length - bad.length}/${results.length} points clean` +
    `${visible ? ` (${visible} with a read that failed, short or timed out, and was repeated)` : ''}, ` +
    `${bad.length - storesOnly} with data lost or transfers failed, ${storesOnly} with stores into buffers in use only; ${seconds.toFixed(1)} s`);
  for (const r of bad.slice(0, 3)) console.log(`  ${r.latencyUs} us: ${r.wrong}`);
}

console.log(`USB late-interrupt sweep: ${points.length} points from 0 to ${points[points.length - 1]} us, chip revision ${revision}`);
for (const b of CONTROL_BEHAVIOURS) {
  const t0 = now();
  report(b.name, sweepControl(b, points, { revision }), now() - t0);
}
for (const b of TOGGLE_BEHAVIOURS) {
  const t0 = now();
  report(b.name, points.map((latencyUs) => ({ latencyUs, wrong: runTogglePoint(b, latencyUs, { revision }).wrong })), now() - t0);
}
