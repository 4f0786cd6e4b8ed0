// A short soak: the seeded key storm of the soak command for 20 emulated
// seconds, every page and every release checked (see soak-storm.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findImage } from '../lib/index.mjs';
import { runSoak } from './soak-storm.mjs';

test('20 emulated seconds of a seeded key storm: every page and release as the key table says', (t) => {
  const r = runSoak({ image: findImage(), minutes: 1 / 3, seed: 14 });
  t.diagnostic(`${r.pagesChecked} pages checked, ${r.stats.presses} presses, stack high-water ` +
    `${r.stackHighWater} of ${r.stackSize} bytes, heap ${r.heapUsed} bytes, growth ${r.heapGrowth}`);
  assert.deepEqual(r.failures, []);
  assert.ok(r.pagesChecked > 20 && r.stats.presses > 10, `${r.pagesChecked} pages, ${r.stats.presses} presses`);
  assert.equal(r.heapGrowth, 0);
});
