// Source-level debugging on the emulated chip: run.mjs --gdb starts the image
// halted behind a GDB server on 127.0.0.1; gdb-multiarch in batch mode breaks
// in the key callback when the emulator holds the mode key, and sees our
// files and lines in the backtrace, through the interrupt, down to main.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { findImage } from '../lib/index.mjs';

const runMjs = fileURLToPath(new URL('../run.mjs', import.meta.url));

function gdbMultiarch() {
  try {
    execFileSync('gdb-multiarch', ['--version'], { stdio: 'ignore' });
    return 'gdb-multiarch';
  } catch {
    throw new Error('gdb-multiarch not found (scripts/setup.sh installs it)');
  }
}

/** Runs `cmd args`, resolves to {code, out} once it exits; kills it after `ms`. */
function run(cmd, args, ms, onOut = () => {}) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const take = (d) => { out += d; onOut(out, child); };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    const timer = setTimeout(() => { out += `\n[killed after ${ms} ms]`; child.kill('SIGKILL'); }, ms);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, out }); });
  });
}

test('gdb breaks in Key_callback when a key is held, with a backtrace naming our files and lines', async () => {
  const gdb = gdbMultiarch();
  const image = findImage();
  let port = null;
  let gotPort;
  const portKnown = new Promise((r) => { gotPort = r; });
  const emulator = run('node', [runMjs, '--image', image, '--gdb', '0', '--press', '17@450+50'], 60000, (out) => {
    const m = out.match(/target remote 127\.0\.0\.1:(\d+)/);
    if (m && port === null) { port = Number(m[1]); gotPort(port); }
  });
  await Promise.race([portKnown, emulator.then((r) => { throw new Error(`run.mjs ended before serving gdb:\n${r.out}`); })]);

  const session = await run(gdb, ['-batch', '-nx', image,
    '-ex', 'set pagination off', '-ex', 'set confirm off',
    '-ex', `target remote 127.0.0.1:${port}`,
    '-ex', 'break Key_callback', '-ex', 'continue',
    '-ex', 'backtrace', '-ex', 'print gpio', '-ex', 'next', '-ex', 'print/x $pc', '-ex', 'detach'], 60000);
  const out = session.out;
  assert.match(out, /Breakpoint 1, Key_callback \(gpio=17, events=\d+\) at \S*app\/Key_input\.cpp:\d+/, out);
  assert.match(out, /#1 +0x[0-9a-f]+ in isr_io_bank0 \(\) at \S*platform\/rp2040\/gpio\.cpp:\d+/, out);
  assert.match(out, /<signal handler called>/, out); // unwound through the exception frame
  assert.match(out, /main \(\) at \S*app\/main\.cpp:\d+/, out);
  assert.match(out, /^\$1 = 17$/m, out);
  assert.match(out, /^\d+\t/m, out); // `next` stepped to a source line
  assert.match(out, /\[Inferior 1 \(Remote target\) detached\]/, out);
  assert.doesNotMatch(out, /doesn't know how to detach/, out);

  const result = await emulator;
  assert.equal(result.code, 0, result.out);
  assert.match(result.out, /^gdb: gdb detached\ngdb: gdb disconnected$/m);
  // The board ran in its own loop up to the press: honest time at 130 MHz.
  const emulated = Number(result.out.match(/--- emulated ([\d.]+) ms/)[1]);
  assert.ok(emulated >= 450 && emulated < 460, `stopped at ${emulated} ms emulated`);
  assert.match(result.out, /clk_sys 130 MHz/);
});
