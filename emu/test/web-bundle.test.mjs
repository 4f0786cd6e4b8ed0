// The board and its device models run in a browser as they are: bundling them
// for the browser must not pull in any of node's modules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';

test('the board bundles for a browser with no node module in it', async () => {
  const entry = fileURLToPath(new URL('../lib/board.mjs', import.meta.url));
  const result = await build({
    entryPoints: [entry], bundle: true, platform: 'browser', format: 'esm', write: false, metafile: true, logLevel: 'silent',
  });
  const inputs = Object.keys(result.metafile.inputs);
  assert.ok(inputs.some((p) => p.endsWith('lib/host/browser.mjs')), 'the browser stub stands in for the host');
  assert.ok(!inputs.some((p) => p.endsWith('lib/host/node.mjs') || p.endsWith('lib/png.mjs')));
});
