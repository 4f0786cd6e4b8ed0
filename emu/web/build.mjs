// Builds the live page into one folder: the page and the worker bundled by
// esbuild (the worker carries rp2040js and the board from emu/lib), the HTML
// and CSS, and the firmware image it starts with.
//
//   node emu/web/build.mjs OUT_DIR IMAGE
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, extname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** Builds the page into `outDir` (emptied first) with `image` as the image it runs. Returns outDir. */
export async function buildPage(outDir, image) {
  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  await build({
    entryPoints: { page: resolve(here, 'page.mjs'), worker: resolve(here, 'worker.mjs') },
    outdir: outDir, bundle: true, platform: 'browser', format: 'esm', target: 'es2022',
    sourcemap: true, logLevel: 'warning',
  });
  for (const f of ['index.html', 'page.css']) copyFileSync(resolve(here, f), resolve(outDir, f));
  const file = `firmware${extname(image) || '.bin'}`;
  copyFileSync(image, resolve(outDir, file));
  writeFileSync(resolve(outDir, 'image.json'), JSON.stringify({ file, name: basename(image) }));
  return outDir;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [outDir, image] = process.argv.slice(2);
  if (!outDir || !image) {
    console.error('usage: node emu/web/build.mjs OUT_DIR IMAGE');
    process.exit(2);
  }
  buildPage(resolve(outDir), resolve(image)).catch((err) => { console.error(`page build: ${err.message}`); process.exit(1); });
}
