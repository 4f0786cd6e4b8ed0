// The test reporter of ./clock test: one line per file with its counts, the
// failures in full with what the file printed on stderr, node's summary; no
// line per passing test.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dir = mkdtempSync(join(tmpdir(), 'clock-reporter-'));
after(() => rmSync(dir, { recursive: true, force: true }));

const files = {
  'a-pass.test.mjs': `import { test, describe } from 'node:test';
describe('suite', () => { test('one', () => {}); test('two', () => {}); });
test('three', () => {});
test('skipped', { skip: true }, () => {});`,
  'b-fail.test.mjs': `import { test } from 'node:test';
import assert from 'node:assert/strict';
test('fine', () => {});
test('adds up', () => { console.error('panel 3 said hello'); assert.equal(1 + 1, 3); });`,
  'c-broken.test.mjs': `import 'no-such-package';`,
};
for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);

test('one line per file, the failures in full, the summary', () => {
  // A run of its own, not a part of this one.
  const env = { ...process.env, CI: 'true' };
  delete env.NODE_TEST_CONTEXT;
  const r = spawnSync(process.execPath,
    ['--test', `--test-reporter=${join(repo, 'scripts/test-reporter.mjs')}`, ...Object.keys(files)],
    { cwd: dir, encoding: 'utf8', env });
  assert.equal(r.status, 1, r.stdout + r.stderr);
  const out = r.stdout;
  assert.match(out, /^\d\/3 ✔ a-pass\.test\.mjs {2}3 passed, 1 skipped {2}[\d.]+ s$/m);
  assert.match(out, /^\d\/3 ✖ b-fail\.test\.mjs {2}1 passed, 1 failed {2}[\d.]+ s$/m);
  assert.match(out, /^ {4}✖ adds up\n.*Expected values to be strictly equal/m);
  assert.match(out, /2 !== 3/);
  assert.match(out, /stderr:\n {6}panel 3 said hello/);
  assert.match(out, /^\d\/3 ✖ c-broken\.test\.mjs/m);
  assert.match(out, /Cannot find package 'no-such-package'/);
  assert.match(out, /^ℹ tests 7$/m);
  assert.match(out, /^failed: b-fail\.test\.mjs, c-broken\.test\.mjs$/m);
  assert.doesNotMatch(out, /\bone\b|\btwo\b|\bthree\b/, 'passing tests are not listed');
  assert.doesNotMatch(out, /\x1b\[/, 'no colours in a log');
});
