// ./clock checks every argument before it starts any work: a bad one gets one
// line on stderr and exit status 2, with nothing built and nothing run.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { clock, repo, scratchDir } from './scratch.mjs';
const scratchFolder = scratchDir('clock-options-');

function run(args, cwd = scratchFolder) {
  const r = spawnSync(clock, args, { cwd, encoding: 'utf8', timeout: 20000 });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

const refused = [
  // [arguments, what the one line must say]
  [['run', '--press', '99@1000+100'], /GPIO 99 is not a key/],
  [['run', '--press', '17@1000'], /GPIO@MS\+HOLD/],
  [['run', '--press', '17@3500+100'], /after the end of the run at 3000 ms/],
  [['run', '--ms', '500', '--press', '16@400+100'], /still held when the run ends at 500 ms/],
  [['run', '--press', '15@100+100', '--ms', '150'], /still held when the run ends at 150 ms/],
  [['run', '--gdb', '--ms', '900', '--press', '17@1000+100'], /after the end of the run at 900 ms/],
  [['run', '--gdb', '70000'], /TCP port/],
  [['run', '--png', 'no-such-folder/panels.png'], /no-such-folder does not exist/],
  [['run', '--png', '.'], /that is a folder/],
  [['run', '--ms', '0'], /greater than 0, not '0'/],
  [['run', '--ms', '-20'], /greater than 0, not '-20'/],
  [['run', '--ms', '1e3'], /not '1e3'/],
  [['run', '--ms', 'ten'], /not 'ten'/],
  [['run', '--ms'], /--ms needs a value/],
  [['run', '--verbose'], /unknown option --verbose/],
  [['run', 'extra'], /unexpected argument 'extra'/],
  [['run', '--chip-id', '0x100'], /takes a byte/],
  [['run', '--time', '2024-02-28 23:59'], /YYYY-MM-DDTHH:MM:SS/],
  [['run', '--time', '2024-13-45T25:61:61'], /there is no month 13/],
  [['run', '--time', '2023-02-29T12:00:00'], /2023-02 has no day 29/],
  [['run', '--time', '2024-06-31T12:00:00'], /2024-06 has no day 31/],
  [['run', '--time', '2024-06-30T24:00:00'], /no time 24:00:00/],
  [['run', '--time', '2024-06-30T23:59:60'], /no time 23:59:60/],
  [['run', '--time', '2100-01-01T00:00:00'], /years 1900 to 2099/],
  [['run', '--console-in', 'time'], /TEXT@MS/],
  [['run', '--console-in', '@1500'], /TEXT@MS/],
  [['run', '--console-in', 'time@soon'], /TEXT@MS/],
  [['run', '--console-in', 'time@3000'], /after the end of the run at 3000 ms/],
  [['run', '--ms', '500', '--console-in', 'time 2024-02-29 23:59:50@600'], /after the end of the run at 500 ms/],
  [['build', '--keep-time', 'x'], /unexpected argument 'x'/],
  [['build', '--keep'], /unknown option --keep/],
  [['host', '0'], /PASSES takes a whole number greater than 0/],
  [['host', '2', 'nowhere/host.png'], /nowhere does not exist/],
  [['host', '2', 'a.png', 'b'], /unexpected argument 'b'/],
  [['test', '--fast'], /unknown option --fast/],
  [['frobnicate'], /unknown command 'frobnicate'/],
  [['help', 'nosuch'], /no help on 'nosuch': it is not a command/],
  [['--help', 'frobnicate'], /no help on 'frobnicate'/],
];

test('a bad argument gets one line and status 2 before any work', () => {
  for (const [args, says] of refused) {
    const r = run(args);
    const what = `./clock ${args.join(' ')}`;
    assert.equal(r.status, 2, `${what}: status ${r.status}\n${r.stdout}${r.stderr}`);
    assert.equal(r.stdout, '', `${what} printed on stdout (did it start building?):\n${r.stdout}`);
    const lines = r.stderr.split('\n').filter(Boolean);
    assert.equal(lines.length, 1, `${what}: ${lines.length} lines on stderr:\n${r.stderr}`);
    assert.match(lines[0], says, what);
    assert.match(lines[0], /^clock( \w+)?: /, what);
  }
});

test('the help lists the commands and every option the emulator run takes', () => {
  // What emu/run.mjs understands, except the image (./clock run builds it).
  const runSource = readFileSync(join(repo, 'emu/run.mjs'), 'utf8');
  const runOptions = [...runSource.matchAll(/case '(--[a-z0-9-]+)'/g)].map((m) => m[1])
    .filter((o) => o !== '--image' && o !== '--help');
  assert.ok(runOptions.includes('--usb'));
  for (const args of [['--help'], [], ['help']]) {
    const r = run(args);
    assert.equal(r.status, args.length ? 0 : 2, `./clock ${args.join(' ')}`);
    for (const cmd of ['run', 'test', 'build', 'host', 'bench', 'fonts']) {
      assert.match(r.stdout, new RegExp(`^  ${cmd}\\b`, 'm'), `command ${cmd} in ./clock ${args.join(' ')}`);
    }
    for (const o of runOptions) {
      assert.match(r.stdout, new RegExp(`^  ${o}\\b`, 'm'), `option ${o} in ./clock ${args.join(' ')}`);
    }
  }
});

test('COMMAND --help prints that command\'s help and runs nothing', () => {
  for (const cmd of ['run', 'test', 'build', 'host', 'bench', 'fonts']) {
    const r = run([cmd, '--help']);
    assert.equal(r.status, 0, cmd);
    assert.match(r.stdout, new RegExp(`^usage: \\./clock ${cmd}\\b`), cmd);
    assert.equal(r.stderr, '', cmd);
  }
  assert.match(run(['run', '-h']).stdout, /--press GPIO@MS\+HOLD/);
  assert.match(run(['host', '--help']).stdout, /usage: \.\/clock host \[PASSES\] \[PNG\]/);
});

test('every line of the help fits 80 columns and ends without a blank', () => {
  for (const args of [['--help'], ...['run', 'test', 'build', 'host', 'view', 'bench', 'soak', 'fuzz', 'fonts']
    .map((c) => ['help', c]), ['run', '--help']]) {
    const r = run(args);
    assert.equal(r.status, 0, args.join(' '));
    r.stdout.split('\n').forEach((line, n) => {
      assert.ok(line.length <= 80, `./clock ${args.join(' ')}, line ${n + 1} is ${line.length} columns: ${line}`);
      assert.doesNotMatch(line, /\s$/, `./clock ${args.join(' ')}, line ${n + 1} ends in a blank`);
    });
  }
});

test('view finds a busy port before it builds anything', async () => {
  const { createServer } = await import('node:net');
  const server = createServer().listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  try {
    const { port } = server.address();
    const r = run(['view', '--port', String(port)]);
    assert.equal(r.status, 2, r.stdout + r.stderr);
    assert.equal(r.stdout, '');
    assert.match(r.stderr, new RegExp(`^clock view: port ${port} on 127\\.0\\.0\\.1 is in use; pick another with --port N`));
  } finally {
    server.close();
  }
});
