// The run's progress line: on a terminal redrawn in place and wiped before
// console text; in a log (a pipe, CI) plain lines, never a carriage return;
// never in the middle of a console line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RunProgress } from '../lib/progress.mjs';

function sink() {
  const s = { text: '', write(t) { s.text += t; } };
  return s;
}

test('in a log: whole lines, none inside a console line, no carriage returns', () => {
  const stream = sink();
  const p = new RunProgress(3000, { stream, interactive: false, everyMs: 0 });
  p.tick(100);
  p.beforeConsole('DEV_Module');
  p.tick(200); // the console line is not finished: nothing
  p.beforeConsole(' OK \r\n');
  p.tick(300);
  p.done();
  assert.equal(stream.text, '--- emulated 100 of 3000 ms, 0 s\n--- emulated 300 of 3000 ms, 0 s\n');
  assert.ok(!stream.text.includes('\r'));
});

test('on a terminal: one status line, wiped before console text and at the end', () => {
  const stream = sink();
  const p = new RunProgress(3000, { stream, interactive: true, everyMs: 0 });
  p.tick(100);
  p.tick(150);
  p.beforeConsole('D');
  p.tick(160); // mid-line: the status waits
  p.beforeConsole('\n');
  p.tick(170);
  p.done();
  assert.equal(stream.text,
    '\r--- emulated 100 of 3000 ms, 0 s\x1b[K\r--- emulated 150 of 3000 ms, 0 s\x1b[K\r\x1b[K' +
    '\r--- emulated 170 of 3000 ms, 0 s\x1b[K\r\x1b[K');
});

test('lines come no more often than the interval', () => {
  const stream = sink();
  const p = new RunProgress(3000, { stream, interactive: false, everyMs: 60000 });
  for (let ms = 0; ms < 3000; ms += 10) p.tick(ms);
  assert.equal(stream.text, '');
});
