// Debian's chromium, driven headless by playwright-core (the tests and the
// benchmark). The browser is the one on PATH, or $CHROMIUM.
import { accessSync, constants } from 'node:fs';
import { delimiter, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const ARGS = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

/** The chromium executable: $CHROMIUM, else `chromium` or `chromium-browser` on PATH. Throws if none. */
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = resolve(dir || '.', name);
      try { accessSync(path, constants.X_OK); return path; } catch { /* not here */ }
    }
  }
  throw new Error('chromium not found on PATH (scripts/setup.sh installs Debian\'s chromium; or set CHROMIUM)');
}

/** Launches headless chromium (playwright adds --no-sandbox itself when running as root). */
export function launchChromium() {
  return chromium.launch({ executablePath: findChromium(), args: ARGS, headless: true });
}
