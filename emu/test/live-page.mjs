// The live page opened for a test in headless chromium: the page built for an
// image into a folder of its own, served on the loopback address and loaded
// in a 1400 x 900 window. `errors` collects the page's uncaught errors and,
// with `consoleErrors`, the errors it logs on its console; `query` is the
// page address's query (the worker's options, e.g. '?translate=0').
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildPage } from '../web/build.mjs';
import { servePage } from '../web/serve.mjs';
import { launchChromium } from '../web/chromium.mjs';

/**
 * Opens the page for `image` in a new folder named from `prefix`.
 * Returns {dir, served, browser, page, errors, close()}; close() undoes all of it.
 * When the opening fails half-way, what was opened is closed again.
 */
export async function openLivePage(image, { prefix, consoleErrors = true, query = '' }) {
  const live = { dir: mkdtempSync(join(tmpdir(), prefix)), served: null, browser: null, page: null, errors: [] };
  live.close = async () => {
    await live.browser?.close();
    await live.served?.close();
    rmSync(live.dir, { recursive: true, force: true });
  };
  try {
    await buildPage(live.dir, image);
    live.served = await servePage(live.dir);
    live.browser = await launchChromium();
    const page = (live.page = await live.browser.newPage({ viewport: { width: 1400, height: 900 } }));
    if (consoleErrors) page.on('console', (m) => { if (m.type() === 'error') live.errors.push(m.text()); });
    page.on('pageerror', (e) => live.errors.push(e.message));
    await page.goto(`${live.served.url}${query}`);
  } catch (e) {
    await live.close();
    throw e;
  }
  return live;
}
