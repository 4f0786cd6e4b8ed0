// Two ways a first build used to stop: a checkout moved to another folder
// (its CMake cache names the old one), and CMAKE_CXX_FLAGS given on the
// command line (it used to replace the CPU flags, so the firmware was built
// for the wrong instruction set).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, rmSync, symlinkSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { bootClock } from '../../emu/lib/index.mjs';

import { repo, scratchDir } from './scratch.mjs';

// The checkout's files as they stand (committed or not), without build/.
function copyCheckout(dest) {
  const files = execFileSync('git', ['ls-files', '-z', '--cached', '--others', '--exclude-standard'], { cwd: repo })
    .toString().split('\0').filter((f) => f && existsSync(join(repo, f)));
  for (const f of files) {
    mkdirSync(dirname(join(dest, f)), { recursive: true });
    cpSync(join(repo, f), join(dest, f), { verbatimSymlinks: true });
  }
  symlinkSync(join(repo, 'emu/node_modules'), join(dest, 'emu/node_modules'));
}

function bootsTheImage(elf) {
  const board = bootClock({ image: elf });
  board.waitForConsole(/DEV_Module_Init OK/, 500);
}

test('a built checkout copied to another folder builds there again', () => {
  const copy = join(scratchDir('clock-moved-'), 'checkout');
  copyCheckout(copy);
  cpSync(join(repo, 'build/firmware'), join(copy, 'build/firmware'), { recursive: true });
  const r = spawnSync(join(copy, 'clock'), ['build'], { cwd: copy, encoding: 'utf8' });
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
  const made = `${repo}/build/firmware`.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  assert.match(r.stdout, new RegExp(`build/firmware holds a CMake cache made in ${made}\\S* \\(a moved or copied checkout\\); configuring it again`));
  bootsTheImage(join(copy, 'build/firmware/clock.elf'));
  // The same checkout reached through a symbolic link is not a moved one.
  const link = join(dirname(copy), 'link');
  symlinkSync(copy, link);
  const again = spawnSync(join(link, 'clock'), ['build'], { cwd: link, encoding: 'utf8' });
  assert.equal(again.status, 0, `${again.stdout}\n${again.stderr}`);
  assert.doesNotMatch(again.stdout, /configuring it again/);
  // ... and once the link is gone, the caches it wrote name a folder that is not there.
  rmSync(link);
  const after = spawnSync(join(copy, 'clock'), ['build'], { cwd: copy, encoding: 'utf8' });
  assert.equal(after.status, 0, `${after.stdout}\n${after.stderr}`);
});

test('-DCMAKE_CXX_FLAGS=-O1 keeps the CPU flags and the image boots', () => {
  const dir = scratchDir('clock-cxxflags-');
  for (const args of [
    ['--preset', 'firmware', '-B', dir, '-DCMAKE_CXX_FLAGS=-O1', '-DCMAKE_C_FLAGS=-O1', '-DCMAKE_EXE_LINKER_FLAGS='],
    ['--build', dir],
  ]) {
    const r = spawnSync('cmake', args, { cwd: repo, encoding: 'utf8' });
    assert.equal(r.status, 0, `cmake ${args.join(' ')}\n${r.stdout}\n${r.stderr}`);
  }
  bootsTheImage(join(dir, 'clock.elf'));
});
