// Setting the clock chip from outside: the times it can hold, and a time set
// at power-on surviving start-up (which writes the build time into the chip).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { findImage, findKeepTimeImage } from '../lib/index.mjs';
import { parseClockTime } from '../lib/clock-time.mjs';

const emu = join(dirname(fileURLToPath(import.meta.url)), '..');

test('only a time the clock chip can hold is taken', () => {
  const cases = [
    // [text, the problem, or null when taken]
    ['2024-02-29T23:59:50', null],
    ['2000-01-01T00:00', null],
    ['2099-12-31T23:59:59', null],
    ['2000-02-29T12:00:00', null], // a leap year, though a century
    ['2023-02-29T12:00:00', /2023-02 has no day 29/],
    ['2100-02-29T12:00:00', /1900 to 2099/],
    ['1999-12-31T23:59:59', null], // the century bit clear
    ['1900-02-29T12:00:00', /1900-02 has no day 29/],
    ['1899-12-31T23:59:59', /1900 to 2099/],
    ['2024-13-45T25:61:61', /no month 13/],
    ['2024-04-31T00:00:00', /2024-04 has no day 31/],
    ['2024-01-00T00:00:00', /has no day 0/],
    ['2024-01-01T24:00:00', /no hour 24/],
    ['2024-01-01T23:60:00', /no minute 60/],
    ['2024-01-01T23:59:60', /no second 60/],
    ['2024-01-01 23:59:00', /YYYY-MM-DDTHH:MM:SS/],
    ['', /YYYY-MM-DDTHH:MM:SS/],
  ];
  for (const [text, problem] of cases) {
    const r = parseClockTime(text);
    if (problem) assert.match(r.problem ?? '', problem, text);
    else assert.equal(r.problem, undefined, `${text}: ${r.problem}`);
  }
});

// The seven time registers of the firmware's first (or last) read of the
// clock chip (0x68, from register 0).
function clockRead(log, which = 'first') {
  const lines = log.split('\n');
  const at = which === 'first' ? lines.findIndex((l) => /ADDR 0x68 R/.test(l))
    : lines.findLastIndex((l) => /ADDR 0x68 R/.test(l));
  assert.ok(at >= 0, 'the firmware never read the clock chip');
  return lines.slice(at + 1, at + 8).map((l) => l.match(/ R 0x([0-9a-f]{2})/)?.[1]).join(' ');
}
const firstClockRead = (log) => clockRead(log);

test('run --time: the firmware reads the time asked for, not its build time', () => {
  const r = spawnSync(process.execPath, [join(emu, 'run.mjs'), '--image', findImage(),
    '--time', '2024-02-28T23:59:50', '--ms', '600', '--i2c-log'], { encoding: 'utf8', timeout: 120000 });
  assert.equal(r.status, 0, r.stderr);
  // 23:59:50, weekday 3 (Wednesday), 28, century bit and February, 24.
  assert.equal(firstClockRead(r.stdout), '50 59 23 03 28 82 24');
});

test('run --time with an image that keeps the chip\'s time: kept from power-on, and a later time command holds', () => {
  const r = spawnSync(process.execPath, [join(emu, 'run.mjs'), '--image', findKeepTimeImage(),
    '--time', '2030-01-01T00:00:00', '--console-in', 'time 2031-07-09 04:05:06@800', '--ms', '1600', '--i2c-log'],
  { encoding: 'utf8', timeout: 120000 });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^clock kept: 2030-01-01 00:00:0\d\r?$/m);
  assert.match(r.stdout, /^time set: 2031-07-09 04:05:06\r?$/m);
  // Minutes to year of the last read (the seconds may have ticked).
  assert.equal(clockRead(r.stdout, 'last').slice(3), '05 04 03 09 87 31');
});

test('run --time refuses an impossible time with status 2', () => {
  const r = spawnSync(process.execPath, [join(emu, 'run.mjs'), '--image', findImage(),
    '--time', '2024-13-45T25:61:61'], { encoding: 'utf8', timeout: 20000 });
  assert.equal(r.status, 2);
  assert.match(r.stderr, /--time .*no month 13/);
});
