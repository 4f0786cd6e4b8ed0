// What a newcomer sees first: ./clock run's output, when it is not a
// terminal, starts with the console (the build's lines are kept unless it
// fails), and the simulated board on the host prints the same first reading
// as the emulated one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

import { clock, scratchDir } from './scratch.mjs';

const scratch = scratchDir('clock-first-lines-');
const run = (args) => spawnSync(clock, args, { cwd: scratch, encoding: 'utf8', timeout: 600000, stdio: ['ignore', 'pipe', 'pipe'] });

test('run and host start with the same console lines, with no build lines before them', () => {
  const emulated = run(['run', '--ms', '600', '--png', join(scratch, 'run.png')]);
  assert.equal(emulated.status, 0, emulated.stderr);
  const host = run(['host', '1', join(scratch, 'host.png')]);
  assert.equal(host.status, 0, host.stderr);
  const lines = (out) => out.split(/\r?\n/).filter((l) => !l.startsWith('setup: '));
  const [first, second] = lines(emulated.stdout);
  assert.equal(first, 'DEV_Module_Init OK ', emulated.stdout);
  assert.match(second, /^BME280 VERSION = 16humidity:[\d.]+, pressure:[\d.]+,temperature:[\d.]+, altitude:[\d.]+$/);
  assert.deepEqual(lines(host.stdout).slice(0, 2), [first, second], 'host and emulator differ');
  for (const out of [emulated.stdout, host.stdout]) {
    assert.doesNotMatch(out, /^\[\d+\/\d+\]|memory use|ninja/m, 'build lines in the output');
  }
});
