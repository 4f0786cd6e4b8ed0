// A node --test reporter for ./clock test: one line for each test file as it
// finishes (like CTest's), the failures in full, and node's own summary at the
// end. Short enough for a CI log, and it shows which file is running.
import { inspect } from 'node:util';
import { relative } from 'node:path';

const color = process.stdout.isTTY && process.env.CI !== 'true' && !process.env.NO_COLOR;
const paint = (code, text) => (color ? `\x1b[${code}m${text}\x1b[0m` : text);

function fileName(file) {
  return file ? relative(process.cwd(), file) : '(no file)';
}

function describeError(error) {
  const cause = error?.code === 'ERR_TEST_FAILURE' && error.cause ? error.cause : error;
  const text = cause instanceof Error ? cause.stack || String(cause) : inspect(cause);
  return text
    .split('\n')
    .filter((line) => !/^\s+at .*\(?node:/.test(line))
    .map((line) => `      ${line}`)
    .join('\n');
}

// Node reports the results of one file together, sometimes before and
// sometimes after that file's completion event; a file's line is written once
// both have been seen, or when the results of another file begin.
export default async function* clockReporter(source) {
  const files = new Map(); // file -> { pass, fail, skip, failures, stderr, reported, complete }
  const failedFiles = [];
  const entry = (file) => {
    if (!files.has(file)) {
      files.set(file, { pass: 0, fail: 0, skip: 0, failures: [], stderr: '', reported: false, complete: null, shown: false });
    }
    return files.get(file);
  };
  let shown = 0;
  let total = 0;
  let reporting = null; // the file whose results are coming in

  function* show(file) {
    const f = entry(file);
    if (f.shown || !f.complete) return;
    f.shown = true;
    shown++;
    const secs = ((f.complete.details?.duration_ms ?? 0) / 1000).toFixed(1);
    const counts = [`${f.pass} passed`];
    if (f.fail) counts.push(`${f.fail} failed`);
    if (f.skip) counts.push(`${f.skip} skipped`);
    // A file that fails to load has no failed test of its own.
    const failed = f.fail > 0 || f.complete.details?.passed === false;
    const mark = failed ? paint('31', '✖') : paint('32', '✔');
    yield `${shown}/${total} ${mark} ${fileName(file)}  ${counts.join(', ')}  ${secs} s\n`;
    if (failed) {
      failedFiles.push(fileName(file));
      if (f.failures.length) yield `${f.failures.join('\n')}\n`;
      else if (f.complete.details?.error) yield `${describeError(f.complete.details.error)}\n`;
      if (f.stderr) yield `    stderr:\n${f.stderr.replace(/\n$/, '').replace(/^/gm, '      ')}\n`;
    }
  }

  function* resultsOf(file) {
    if (reporting !== null && reporting !== file) yield* show(reporting);
    reporting = file;
    entry(file).reported = true;
  }

  for await (const event of source) {
    const { type, data } = event;
    switch (type) {
      case 'test:enqueue':
        if (data.name === data.file && !files.has(data.file)) {
          entry(data.file);
          total++;
        }
        break;
      case 'test:pass':
      case 'test:fail': {
        if (data.name === data.file) break;
        yield* resultsOf(data.file);
        if (data.details?.type === 'suite') break;
        const f = entry(data.file);
        if (data.skip || data.todo) f.skip++;
        else if (type === 'test:pass') f.pass++;
        else {
          f.fail++;
          f.failures.push(`    ✖ ${data.name}\n${describeError(data.details?.error)}`);
        }
        break;
      }
      case 'test:stderr':
        yield* resultsOf(data.file);
        entry(data.file).stderr += data.message;
        break;
      case 'test:complete':
        if (data.name === data.file) {
          const f = entry(data.file);
          f.complete = data;
          if (f.reported) yield* show(data.file);
        }
        break;
      case 'test:diagnostic':
        if (data.nesting === 0 && !data.file) {
          for (const file of files.keys()) yield* show(file);
          yield `ℹ ${data.message}\n`;
        }
        break;
      default:
        break;
    }
  }
  for (const file of files.keys()) yield* show(file);
  if (failedFiles.length) yield paint('31', `failed: ${failedFiles.join(', ')}\n`);
}
