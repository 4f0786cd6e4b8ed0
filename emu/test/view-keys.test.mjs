// Keys on the live page as a person uses them, in headless chromium: a short
// click of mode brings the environment page, and the key is down on the
// board for as long in emulated time as it was on the page; a 3 s hold of
// left is 3 s on the board and brings the date page. On a board slower than
// real time (the worker held back on purpose) the speed line says how far
// it is behind, and a hold is still as long on the board as on the page.
// Prints how long after the mouse went up the firmware took the click and
// the panels showed it (wall time: a figure, not a pass mark; emu/web/bench.mjs
// measures it properly).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { findImage, rgb565ToRgb888 } from '../lib/index.mjs';
import { openLivePage } from './live-page.mjs';
import { referenceFrame, dateDigits, decodeTime, DATE_LABELS, W, H } from './clock-glyphs.mjs';

const LEFT = 15;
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

async function holdKey(gpio, ms) {
  const box = await page.locator(`.key[data-gpio="${gpio}"]`).boundingBox();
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
    const click = await holdKey(MODE, 150);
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

  it('a 3 s hold of left is 3 s on the board, and its release brings the date page onto the canvases', async () => {
    const hold = await holdKey(LEFT, 3000);
    const key = await released(LEFT);
    const heldMs = key.releaseMs - key.pressMs;
    assert.ok(Math.abs(heldMs - hold.pageHoldMs) < 40, `down ${heldMs.toFixed(1)} ms emulated for a ${hold.pageHoldMs.toFixed(1)} ms hold`);
    console.log(`3 s hold on the live page: ${heldMs.toFixed(0)} ms emulated; released on the board ${(key.wall - hold.up).toFixed(0)} ms after the mouse went up`);
    // A whole date page out: every panel has taken two more frames (the
    // first may end the environment page in progress).
    const from = await page.evaluate(() => window.clockView.status.frames);
    const s = await (await page.waitForFunction((f) => {
      const st = window.clockView.status;
      return st.frames.every((n, i) => n >= f[i] + 2) ? st : null;
    }, from, { timeout: 120000, polling: 20 })).jsonValue();
    const want = dateDigits(decodeTime(s.clockRead));
    for (let i = 0; i < 6; i++) {
      const frame = referenceFrame(want[i], i % 2 === 0 ? DATE_LABELS[i / 2] : null);
      assert.equal(await canvasMismatches(page, i, frame), 0, `panel ${i} shows digit ${want[i]} of the date page`);
    }
    assert.deepEqual(errors, []);
  });
});

/** Pixels of panel `i`'s canvas that differ from the RGB565 `frame` as the glass shows it (INVON, RGB order). */
async function canvasMismatches(p, i, frame) {
  const rgba = await p.evaluate((id) => {
    const c = document.getElementById(id);
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  }, `panel-${i}`);
  let n = 0;
  for (let px = 0; px < W * H; px++) {
    const [r, g, b] = rgb565ToRgb888(frame[px]);
    if (rgba[px * 4] !== r || rgba[px * 4 + 1] !== g || rgba[px * 4 + 2] !== b) n++;
  }
  return n;
}

describe('a board slower than real time on the live page', () => {
  let slow;
  before(async () => {
    // At most a fifth of real time, as on a host that slow.
    slow = await openLivePage(findImage(), { prefix: 'clock-view-slow-', consoleErrors: false, query: '?throttle=0.2' });
    await slow.page.waitForFunction(() => window.clockView.status?.timeMs > 0, null, { timeout: 120000 });
  });
  after(() => slow?.close());

  it('the speed line says how far the board is behind the wall clock, and a hold is still as long on the board', async () => {
    const p = slow.page;
    const at = () => p.evaluate(() => ({ s: window.clockView.status, wall: performance.now(), text: document.getElementById('speed').textContent }));
    // The page's own clock of the hold: under load the mouse may stay down
    // longer than the 500 ms asked for, and the board must follow the page.
    await p.evaluate(() => {
      window.hold = {};
      document.addEventListener('mousedown', () => { window.hold.down = performance.now(); }, true);
      document.addEventListener('mouseup', () => { window.hold.up = performance.now(); }, true);
    });
    const first = await at();
    const box = await p.locator(`.key[data-gpio="${MODE}"]`).boundingBox();
    await p.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.mouse.down();
    await p.waitForTimeout(500);
    await p.mouse.up();
    await p.waitForTimeout(2000);
    const later = await at();
    const shown = /(\d+\.\d) s behind the wall clock/.exec(later.text);
    assert.ok(shown, `the speed line shows the lag: "${later.text}"`);
    // The board fell behind by about 4/5 of the wall time since the first look.
    const fell = (later.wall - first.wall) - (later.s.timeMs - first.s.timeMs);
    assert.ok(Number(shown[1]) * 1000 >= fell - 500, `${shown[1]} s shown, fell ${(fell / 1000).toFixed(1)} s behind since`);
    assert.ok(later.s.speed.ratio < 0.3, `rate ${later.s.speed.ratio}`);
    assert.match(await p.locator('#speed').getAttribute('class') ?? '', /lagging/, 'the line is marked');
    // The release waits for the emulated time of the hold.
    const log = await (await p.waitForFunction((g) => {
      const k = window.clockView.status.keyLog.filter((e) => e.gpio === g).at(-1);
      return k && k.releaseMs !== null ? k : null;
    }, MODE, { timeout: 60000, polling: 50 })).jsonValue();
    const { down, up } = await p.evaluate(() => window.hold);
    assert.ok(Math.abs(log.releaseMs - log.pressMs - (up - down)) < 40,
      `down ${(log.releaseMs - log.pressMs).toFixed(1)} ms emulated for a ${(up - down).toFixed(1)} ms hold on the page`);
  });
});
