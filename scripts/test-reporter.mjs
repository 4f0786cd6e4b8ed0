// A node --test reporter for ./clock test: one line for each test file as it
// finishes (like CTest's), the failures in full, and node's own summary at the
// end. Short enough for a CI log, and it shows which file is running.
import { inspect } from 'node:util';
import { relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const color = process.stdout.isTTY && process.env.CI !== 'true' && !process.env.NO_COLOR;
const paint = (code, text) => (color ? `\x1b[${code}m${text}\x1b[0m` : text);

function fileName(file) {
  return file ? relative(process.cwd(), file) : '(no file)';
}

function describeError(error) {
  const cause = error?.code === 'ERR_TEST_FAILURE' && error.cause ? error.cause : error;
  const text = cause instanceof Error ? cause.stack || String(cause) : typeof cause === 'string' ? cause : inspect(cause);
  return text
    .split('\n')
    .filter((line) => !/^\s+at .*\(?node:/.test(line))
    .map((line) => `      ${line}`)
    .join('\n');
}

// Node 18 names a test's file by its URL, newer Nodes by its path.
const pathOf = (file) => (file?.startsWith('file:') ? fileURLToPath(file) : file);

// Node reports the results of one file together, in the order of the file,
// after the file has run. Newer Nodes also send each test's completion, in
// the order they ran (a file's sometimes after its results, sometimes
// before); Node 18 sends none, and nothing for a file that passed. A file's
// line is written once both its completion and its results have been seen;
// without completions, when the results of another file begin; in any case
// before the summary.
export default async function* clockReporter(source) {
  const files = new Map(); // file -> { pass, fail, skip, ms, failures, stderr, reported, complete, shown }
  const failedFiles = [];
  const entry = (file) => {
    if (!files.has(file)) {
      files.set(file, { pass: 0, fail: 0, skip: 0, ms: 0, failures: [], stderr: '', reported: false, complete: null, shown: false });
    }
    return files.get(file);
  };
  let shown = 0;
  let total = 0;
  let reporting = null; // the file whose results are coming in
  let completions = false; // whether this Node sends test:complete

  function* show(file) {
    const f = entry(file);
    if (f.shown) return;
    f.shown = true;
    shown++;
    const secs = ((f.complete?.details?.duration_ms ?? f.ms) / 1000).toFixed(1);
    const counts = [`${f.pass} passed`];
    if (f.fail) counts.push(`${f.fail} failed`);
    if (f.skip) counts.push(`${f.skip} skipped`);
    // A file that fails to load has no failed test of its own.
    const failed = f.fail > 0 || f.complete?.details?.passed === false;
    const mark = failed ? paint('31', '✖') : paint('32', '✔');
    yield `${shown}/${Math.max(total, shown)} ${mark} ${fileName(file)}  ${counts.join(', ')}  ${secs} s\n`;
    if (failed) {
      failedFiles.push(fileName(file));
      if (f.failures.length) yield `${f.failures.join('\n')}\n`;
      else if (f.complete?.details?.error) yield `${describeError(f.complete.details.error)}\n`;
      if (f.stderr) yield `    stderr:\n${f.stderr.replace(/\n$/, '').replace(/^/gm, '      ')}\n`;
    }
  }

  function* resultsOf(file) {
    if (reporting !== null && reporting !== file) {
      const previous = entry(reporting);
      if (previous.complete || !completions) yield* show(reporting);
    }
    reporting = file;
    entry(file).reported = true;
  }

  for await (const event of source) {
    const { type } = event;
    const data = { ...event.data, file: pathOf(event.data?.file) };
    switch (type) {
      case 'test:enqueue':
        if (data.name === data.file && !files.has(data.file)) {
          entry(data.file);
          total++;
        }
        break;
      case 'test:pass':
      case 'test:fail': {
        if (data.name === data.file) {
          // The file itself failed (it did not load, say): its end.
          const f = entry(data.file);
          f.complete ??= { details: { ...data.details, passed: type === 'test:pass' } };
          yield* resultsOf(data.file);
          yield* show(data.file);
          break;
        }
        yield* resultsOf(data.file);
        const f = entry(data.file);
        if (data.nesting === 0) f.ms += data.details?.duration_ms ?? 0;
        if (data.details?.type === 'suite') break;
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
        completions = true;
        if (data.name === data.file) {
          const f = entry(data.file);
          f.complete = data;
          if (f.reported) yield* show(data.file);
        }
        break;
      case 'test:diagnostic':
        if (data.nesting === 0 && !event.data.file) {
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
