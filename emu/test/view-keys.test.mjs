// Keys on the live page as a person uses them, in headless chromium: a short
// click of mode brings the environment page, and the key is down on the
// board for as long in emulated time as it was on the page; a 3 s hold is
// 3 s on the board. Prints how long after the mouse went up the firmware took
// the click and the panels showed it (wall time: a figure, not a pass mark).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { findImage } from '../lib/index.mjs';
import { openLivePage } from './live-page.mjs';

const MODE = 17;
const ENV_LINE = /^humidity:[\d.]+ , pressure:/;
let live, page, errors;

before(async () => {
  // Only the page's uncaught errors count here, not what it logs.
  live = await openLivePage(findImage(), { prefix: 'clock-view-keys-', consoleErrors: false });
  ({ page, errors } = live);
  await page.waitForFunction(() => window.clockView.status?.frames[5] >= 2, null, { timeout: 120000 });
  // Page-side clocks: when the mouse went up, when an environment line reached the console.
  await page.evaluate((source) => {
    const re = new RegExp(source);
    window.keyTimes = { down: null, up: null, envLines: [] };
    document.addEventListener('mousedown', () => { window.keyTimes.down = performance.now(); }, true);
    document.addEventListener('mouseup', () => { window.keyTimes.up = performance.now(); }, true);
    let seen = 0;
    new MutationObserver(() => {
      const n = document.getElementById('console').textContent.split('\n').filter((l) => re.test(l)).length;
      if (n > seen) { seen = n; window.keyTimes.envLines.push(performance.now()); }
    }).observe(document.getElementById('console'), { childList: true, characterData: true, subtree: true });
  }, ENV_LINE.source);
});

after(() => live?.close());

async function holdMode(ms) {
  const box = await page.locator(`.key[data-gpio="${MODE}"]`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const lines = await page.evaluate(() => window.keyTimes.envLines.length);
  await page.mouse.down();
  await page.waitForTimeout(ms);
  await page.mouse.up();
  const { down, up } = await page.evaluate(() => window.keyTimes);
  return { lines, pageHoldMs: up - down, up };
}

/** The board's record of the last press of `gpio` once it has been released. */
async function released(gpio) {
  const handle = await page.waitForFunction((g) => {
    const log = window.clockView.status?.keyLog ?? [];
    const last = log.filter((k) => k.gpio === g).at(-1);
    return last && last.releaseMs !== null ? { ...last, wall: performance.now() } : null;
  }, gpio, { timeout: 120000, polling: 10 });
  return handle.jsonValue();
}

describe('keys on the live page', () => {
  it('a 150 ms click of mode is 150 ms on the board and brings the environment page; prints click-to-panel time', async () => {
    const click = await holdMode(150);
    const key = await released(MODE);
    const heldMs = key.releaseMs - key.pressMs;
    assert.ok(Math.abs(heldMs - click.pageHoldMs) < 40, `down ${heldMs.toFixed(1)} ms emulated for a ${click.pageHoldMs.toFixed(1)} ms click`);
    await page.waitForFunction((n) => window.keyTimes.envLines.length > n, click.lines, { timeout: 120000, polling: 10 });
    const envAt = await page.evaluate((n) => window.keyTimes.envLines[n], click.lines);
    // The first frame the canvases took after the environment page began.
    const frame = await (await page.waitForFunction((t) => window.clockView.frameLog.find((f) => f.wall >= t) ?? null,
      envAt, { timeout: 120000, polling: 10 })).jsonValue();
    console.log(`click-to-panel on the live page: release on the board ${(key.wall - click.up).toFixed(0)} ms, ` +
      `environment page begun ${(envAt - click.up).toFixed(0)} ms, first panel frame of it ${(frame.wall - click.up).toFixed(0)} ms after the mouse went up`);
    assert.ok(frame.wall >= envAt);
  });

  it('a 3 s hold is 3 s on the board, and its release reaches the board', async () => {
    const hold = await holdMode(3000);
    const key = await released(MODE);
    const heldMs = key.releaseMs - key.pressMs;
    assert.ok(Math.abs(heldMs - hold.pageHoldMs) < 40, `down ${heldMs.toFixed(1)} ms emulated for a ${hold.pageHoldMs.toFixed(1)} ms hold`);
    console.log(`3 s hold on the live page: ${heldMs.toFixed(0)} ms emulated; released on the board ${(key.wall - hold.up).toFixed(0)} ms after the mouse went up`);
    assert.deepEqual(errors, []);
  });
});
