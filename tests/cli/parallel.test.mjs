// Several ./clock commands of one checkout at the same time: their builds take
// turns on the build folder (each says what it waits for), and every command
// succeeds. A relative --png is taken from the folder the command started in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { clock, repo, scratchDir } from './scratch.mjs';

function start(args, cwd) {
  return new Promise((done) => {
    const child = spawn(clock, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status) => done({ status, stdout, stderr }));
  });
}

test('four ./clock run and a ./clock build at once all succeed, and the runs write their pictures', async () => {
  const cwd = scratchDir('clock-parallel-');
  const started = [0, 1, 2, 3].map((n) => start(['run', '--ms', '20', '--png', `run-${n}.png`], cwd));
  started.splice(2, 0, start(['build'], cwd));
  const all = await Promise.all(started);
  const build = all.splice(2, 1)[0];
  assert.equal(build.status, 0, `build:\n${build.stdout}${build.stderr}`);
  const runs = all;
  runs.forEach((r, n) => {
    const log = `run ${n}:\n${r.stdout}${r.stderr}`;
    assert.equal(r.status, 0, log);
    const png = join(cwd, `run-${n}.png`);
    assert.ok(existsSync(png), log);
    assert.deepEqual([...readFileSync(png).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.ok(r.stdout.includes(`--- wrote ${png} `), log);
  });
  const waited = [...runs, build].filter((r) => /clock: waiting for the build folder .*: \.\/clock (run|build) \(pid \d+\) is using it/.test(r.stderr));
  assert.ok(waited.length >= 1, `no run said it was waiting:\n${runs.map((r) => r.stderr).join('\n')}`);
});
