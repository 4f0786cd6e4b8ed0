#!/usr/bin/env node
// A picture of the live page for the README: the image runs in headless
// chromium until the time page has been drawn, the panels as the page opens
// (fitted to the window; or as --zoom says: real, 2, 4, pixels) in a window
// 1280 px wide (or --width), 760 px high (or --height).
//
//   node emu/web/screenshot.mjs OUT.png [--image PATH] [--zoom Z] [--width W] [--height H] [--full]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { findImage } from '../lib/image-path.mjs';
import { buildPage } from './build.mjs';
import { servePage } from './serve.mjs';
import { launchChromium } from './chromium.mjs';

const args = process.argv.slice(2);
const out = args[0] && !args[0].startsWith('-') ? resolve(args[0]) : null;
if (!out) { console.error('usage: node emu/web/screenshot.mjs OUT.png [--image PATH]'); process.exit(2); }
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const image = findImage(option('--image'));
const zoom = option('--zoom', 'fit');
const width = Number(option('--width', 1280));
const height = Number(option('--height', 760));

const dir = mkdtempSync(join(tmpdir(), 'clock-view-shot-'));
let browser, served;
try {
  await buildPage(dir, image);
  served = await servePage(dir);
  browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width, height } });
  await page.goto(served.url);
  await page.selectOption('#zoom', zoom);
  // Two whole time pages after start-up, then stand still for the picture.
  await page.waitForFunction(() => window.clockView.status?.frames[5] >= 2, null, { timeout: 120000 });
  await page.click('#pause');
  await page.waitForFunction(() => window.clockView.status?.paused && window.clockView.frameTimeMs === window.clockView.status.timeMs);
  await page.click('#pause'); // running again, as a visitor finds it
  await page.waitForTimeout(3000); // the speed shown is over the last two seconds
  await page.screenshot({ path: out, fullPage: args.includes('--full') });
  console.log(`wrote ${out}`);
} finally {
  await browser?.close();
  await served?.close();
  rmSync(dir, { recursive: true, force: true });
}
