#!/usr/bin/env node
// How fast the emulated board runs in headless chromium: the live page's own
// worker, flat out, for the time page, a held key and the environment page.
// Prints instructions per host second, emulated MHz and emulated seconds per
// host second (× real time) for each, with hot code translated and with the
// interpreter alone, as emu/bench.mjs does under node.
//
//   node emu/web/bench.mjs [--image PATH] [--ms 2000]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { findImage } from '../lib/image-path.mjs';
import { buildPage } from './build.mjs';
import { servePage } from './serve.mjs';
import { launchChromium } from './chromium.mjs';

const args = process.argv.slice(2);
const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
const image = findImage(arg('--image'));
const runMs = Number(arg('--ms', 2000));
const MODE = 17;

const dir = mkdtempSync(join(tmpdir(), 'clock-view-bench-'));
let browser, served;
try {
  await buildPage(dir, image);
  served = await servePage(dir);
  browser = await launchChromium();
  const version = browser.version();
  console.log(`chromium ${version}, headless; image ${image}`);
  // Each way in a page of its own: hot code translated, then the interpreter alone.
  for (const translate of [true, false]) {
    const page = await browser.newPage();
    await page.goto(translate ? served.url : `${served.url}?translate=0`);
    // Start-up done and the first time page begun, at the page's own pace.
    await page.waitForFunction(() => window.clockView.status?.frames[5] >= 1, null, { timeout: 120000 });
    await page.click('#pause'); // the benchmark's runs are the only ones from here
    const measure = (ms, hold = 0) => page.evaluate(([m, h]) => window.clockView.measure(m, h), [ms, hold]);
    const mode = translate ? 'translated' : 'interpreted';
    const line = (name, r) => {
      const emuS = r.emulatedMs / 1000, hostS = r.wallMs / 1000;
      console.log(`chromium ${mode.padEnd(11)} ${name.padEnd(26)} emulated ${r.emulatedMs.toFixed(1).padStart(8)} ms  host ${hostS.toFixed(2).padStart(6)} s  ` +
        `${(r.instructions / hostS / 1e6).toFixed(1).padStart(5)} M instructions/s  ` +
        `${(r.cycles / hostS / 1e6).toFixed(1).padStart(6)} emulated MHz  (executing ${(r.activeCycles / hostS / 1e6).toFixed(1)} MHz)  ` +
        `${(emuS / hostS).toFixed(3)} × real time`);
    };
    line(`time page for ${runMs} ms`, await measure(runMs));
    line('mode key held 200 ms', await measure(200, MODE));
    await measure(5); // the release taken: the environment page begins
    line(`environment page for ${runMs} ms`, await measure(runMs));
    await page.close();
  }
} finally {
  await browser?.close();
  await served?.close();
  rmSync(dir, { recursive: true, force: true });
}
