// scripts/setup.sh installs what one command needs. Here it runs with stand-ins
// for dpkg-query (nothing is installed), id, sudo and apt-get on its PATH, so
// every path through it can be seen without installing anything.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { repo, scratchDir } from './scratch.mjs';

const stubs = scratchDir('clock-setup-');

function stub(dir, name, body) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name), `#!/bin/sh\n${body}\n`);
  chmodSync(join(dir, name), 0o755);
}

// A machine seen by setup.sh: `sudo` is 'none' (no sudo at all), 'password'
// (it would ask for one) or 'works'; apt-get prints what a real install does.
function machine(name, { uid, sudo, aptStatus = 0 }) {
  const dir = join(stubs, name);
  stub(dir, 'dpkg-query', 'exit 1');
  stub(dir, 'id', `[ "$1" = -u ] && echo ${uid} && exit 0; exec /usr/bin/id "$@"`);
  stub(dir, 'apt-get', `[ "$1" = update ] || [ "$2" = update ] && exit 0
echo "Reading package lists..."
echo "Need to get 42.0 MB of archives."
echo "After this operation, 170 MB of additional disk space will be used."
for p in "$@"; do
  echo "Selecting previously unselected package $p."
  echo "Unpacking $p (1.0) ..."
  echo "Setting up $p (1.0) ..."
done
[ ${aptStatus} = 0 ] || echo "E: Unable to fetch some archives"
exit ${aptStatus}`);
  if (sudo === 'password') stub(dir, 'sudo', 'echo "sudo: a password is required" >&2; exit 1');
  if (sudo === 'works') stub(dir, 'sudo', '[ "$1" = -n ] && shift; exec "$@"');
  // Without /usr/bin on the PATH there is no sudo but the stand-in.
  const bin = join(dir, 'bin');
  for (const tool of ['bash', 'env', 'grep', 'sed', 'tail', 'mktemp', 'rm', 'cmp', 'dirname', 'cat', 'true']) {
    stub(bin, tool, `exec /usr/bin/${tool} "$@"`);
  }
  return `${dir}:${bin}`;
}

function setup(path, command) {
  const r = spawnSync('/usr/bin/bash', [join(repo, 'scripts/setup.sh'), command], {
    encoding: 'utf8', env: { PATH: path, TMPDIR: stubs }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  return { status: r.status, out: r.stdout, err: r.stderr };
}

test('each command asks for its own packages; one that cannot install says how, status 2', () => {
  const cases = [
    // [command, packages named, packages not named]
    ['build', ['cmake', 'ninja-build', 'g++', 'gcc-arm-none-eabi', 'libnewlib-arm-none-eabi'],
      ['nodejs', 'chromium', 'clang', 'googletest', 'gdb-multiarch']],
    ['run', ['gcc-arm-none-eabi', 'nodejs', 'npm'], ['chromium', 'clang', 'googletest', 'gdb-multiarch']],
    ['view', ['gcc-arm-none-eabi', 'nodejs'], ['chromium', 'clang', 'gdb-multiarch']],
    ['host', ['g++', 'googletest', 'zlib1g-dev'], ['gcc-arm-none-eabi', 'chromium', 'nodejs']],
    ['test', ['gcc-arm-none-eabi', 'nodejs', 'clang', 'googletest', 'chromium', 'gdb-multiarch'],
      ['fonts-noto-cjk']],
  ];
  for (const sudo of ['none', 'password']) {
    const path = machine(`user-${sudo}`, { uid: 1000, sudo });
    for (const [command, named, unnamed] of cases) {
      const r = setup(path, command);
      const what = `${command}, sudo ${sudo}`;
      assert.equal(r.status, 2, `${what}: ${r.out}${r.err}`);
      assert.equal(r.out, '', what);
      const line = r.err.match(/^ {4}apt-get update && apt-get install --no-install-recommends (.*)$/m);
      assert.ok(line, `${what}: no apt-get line in\n${r.err}`);
      const listed = line[1].split(' ');
      for (const p of named) assert.ok(listed.includes(p), `${what}: ${p} missing from ${line[1]}`);
      for (const p of unnamed) assert.ok(!listed.includes(p), `${what}: ${p} is not needed`);
      assert.equal(new Set(listed).size, listed.length, `${what}: a package named twice`);
      assert.match(r.err, new RegExp(`^then \\./clock ${command} again\\.$`, 'm'), what);
    }
  }
});

test('an install shows the sizes, not the dpkg lines; a failed one shows its tail', () => {
  for (const [name, uid, sudo] of [['root', 0, 'none'], ['sudo', 1000, 'works']]) {
    const r = setup(machine(name, { uid, sudo }), 'build');
    assert.equal(r.status, 0, `${name}: ${r.out}${r.err}`);
    assert.match(r.out, /^setup: installing for \.\/clock build: cmake ninja-build/m, name);
    assert.match(r.out, /^setup: Need to get 42\.0 MB of archives\.$/m, name);
    assert.match(r.out, /^setup: After this operation, 170 MB/m, name);
    assert.doesNotMatch(r.out + r.err, /Unpacking|Setting up|Selecting/, name);
  }
  const r = setup(machine('broken', { uid: 0, sudo: 'none', aptStatus: 100 }), 'build');
  assert.equal(r.status, 1, r.out + r.err);
  assert.match(r.out, /^setup: E: Unable to fetch some archives$/m);
  assert.match(r.err, /apt-get failed \(exit status 100\)/);
  assert.match(r.err, /Setting up gcc-arm-none-eabi/, 'the tail of the log tells what happened');
});

test('an unknown command is refused', () => {
  const r = setup(machine('any', { uid: 0, sudo: 'none' }), 'nosuch');
  assert.equal(r.status, 2);
  assert.match(r.err, /no such command 'nosuch'/);
});
