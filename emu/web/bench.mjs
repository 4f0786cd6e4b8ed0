#!/usr/bin/env node
// How fast the emulated board runs in headless chromium, and how soon the
// live page answers a key.
//
// Speed: the live page's own worker, flat out, phase by phase (start-up, the
// time page, the mode key held, the page after its release, the environment
// page), one board translating hot code and one interpreting everything, in
// alternating slices of emulated time so that both see the same load on a
// shared machine. Each board runs in a worker of its own page (a V8 isolate of
// its own), in a fresh browser for each of the two orders (translated board
// first, then interpreted first), so that neither is favoured by going first;
// the ratio printed last is the geometric mean of the two orders, as
// emu/bench-translate.mjs does under node. Printed per phase: instructions
// per host second and emulated seconds per host second (× real time).
//
// Answer: the page as a person uses it (paced by the wall clock, hot code
// translated), with the mouse on the page's keys. From the date page, where
// no panel changes by itself, a click of the right key brings the time page:
// timed from the mouse going up to the first panel pixels of the new page on
// the canvases (wall time), with when the release reached the board and the
// emulated time from the release to the frame that changed (the firmware
// finishes the page pass in progress first). Short clicks and long holds;
// median and worst of each.
//
// `--rounds N` runs the speed's two orders N times (one phase's ratio swings
// by a tenth from one browser to the next) and prints the geometric mean of
// all with the range.
//
// `--hot-runs N` turns the translator's hot tier on for the translated board
// and the live page (?hot-runs=N on the page's address).
//
//   node emu/web/bench.mjs [--image PATH] [--ms 2000] [--hold-ms 200] [--clicks 5] [--click-ms 150]
//                          [--holds 3] [--long-ms 3000] [--only speed|answer] [--hot-runs N] [--rounds N]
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
const holdMs = Number(arg('--hold-ms', 200));
const clicks = Number(arg('--clicks', 5));
const clickMs = Number(arg('--click-ms', 150));
const holds = Number(arg('--holds', 3));
const longMs = Number(arg('--long-ms', 3000));
const only = arg('--only');
const hotRuns = Number(arg('--hot-runs', 0));
const rounds = Number(arg('--rounds', 1));
const hotQuery = hotRuns > 0 ? `&hot-runs=${hotRuns}` : '';
if (only !== undefined && only !== 'speed' && only !== 'answer') throw new Error(`--only: speed or answer, not ${only}`);
const KEY = { left: 15, right: 16, mode: 17 };

// ---------------------------------------------------------------- speed

/** A paused page of its own for one board: `measure` runs it flat out in its worker. */
async function openBoard(browser, url, name) {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.clockView.booted !== null, null, { timeout: 120000 });
  const measure = ({ ms, press, release }) =>
    page.evaluate(([m, p, r]) => window.clockView.measure(m, { press: p, release: r }), [ms, press, release]);
  return { name, page, measure, timeMs: 0 };
}

/** One order: both boards in a fresh browser, `first` first in each turn of the first phase. */
async function pairedRun(served, first) {
  const browser = await launchChromium();
  try {
    const translated = await openBoard(browser, `${served.url}?paused=1${hotQuery}`, 'translated');
    const interpreted = await openBoard(browser, `${served.url}?paused=1&translate=0`, 'interpreted');
    const boards = first === 'translated' ? [translated, interpreted] : [interpreted, translated];
    console.log(`chromium ${browser.version()}, headless; two boards in alternating slices, each in a worker of its own page; the ${first} board first`);
    const ratios = new Map();
    /** Runs `ms` on both boards in slices of `sliceMs`, turn about (AB BA ...); `press`/`release` on the first/last slice. */
    async function phase(name, ms, sliceMs, { press = 0, release = 0 } = {}) {
      const rows = boards.map(() => ({ wallMs: 0, emulatedMs: 0, instructions: 0, left: ms, slices: 0 }));
      for (let turn = 0; rows.some((r) => r.left > 1e-9); turn++) {
        for (const k of turn & 1 ? [1, 0] : [0, 1]) {
          const r = rows[k];
          if (r.left <= 1e-9) continue;
          const slice = Math.min(sliceMs, r.left);
          const last = r.left - slice <= 1e-9;
          const m = await boards[k].measure({ ms: slice, press: r.slices === 0 ? press : 0, release: last ? release : 0 });
          r.slices++;
          r.left -= slice;
          r.wallMs += m.wallMs;
          r.emulatedMs += m.emulatedMs;
          r.instructions += m.instructions;
        }
      }
      const speed = boards.map((b, k) => {
        const r = rows[k];
        const hostS = r.wallMs / 1000;
        console.log(`chromium ${b.name.padEnd(11)} ${name.padEnd(30)} emulated ${r.emulatedMs.toFixed(1).padStart(7)} ms  host ${hostS.toFixed(2).padStart(6)} s  ` +
          `${(r.instructions / hostS / 1e6).toFixed(1).padStart(5)} M instructions/s  ${(r.emulatedMs / r.wallMs).toFixed(3).padStart(7)} × real time`);
        return r.emulatedMs / r.wallMs;
      });
      const [t, i] = boards[0] === translated ? speed : [speed[1], speed[0]];
      const [rt, ri] = boards[0] === translated ? rows : [rows[1], rows[0]];
      console.log(`chromium ${''.padEnd(11)} ${name.padEnd(30)} translated / interpreted: ${(t / i).toFixed(2)}`);
      ratios.set(name, { t, i, ratio: t / i, rows: [rt, ri] });
    }
    /** Two phases as one, as a person has them (a hold and its release). */
    function together(name, a, b) {
      const speed = (k) => (ratios.get(a).rows[k].emulatedMs + ratios.get(b).rows[k].emulatedMs) / (ratios.get(a).rows[k].wallMs + ratios.get(b).rows[k].wallMs);
      const [t, i] = [speed(0), speed(1)];
      console.log(`chromium ${''.padEnd(11)} ${name.padEnd(30)} translated / interpreted: ${(t / i).toFixed(2)}`);
      ratios.set(name, { t, i, ratio: t / i });
    }
    await phase('start-up (first 600 ms)', 600, 20);
    await phase(`time page for ${runMs} ms`, runMs, 20);
    await phase(`mode key held ${holdMs} ms`, holdMs, 5, { press: KEY.mode, release: KEY.mode });
    await phase('release and its page', 300, 20);
    together('held and released, together', `mode key held ${holdMs} ms`, 'release and its page');
    await phase(`environment page for ${runMs} ms`, runMs, 20);
    return ratios;
  } finally {
    await browser.close();
  }
}

async function speedBench(served) {
  const orders = [];
  for (let round = 0; round < rounds; round++) {
    for (const first of ['translated', 'interpreted']) orders.push(await pairedRun(served, first));
  }
  console.log(`chromium, both orders${rounds > 1 ? `, ${rounds} times` : ''}: × real time (geometric mean), ` +
    `translated / interpreted (geometric mean of the ratios${rounds > 1 ? ', lowest and highest of one order' : ''}):`);
  const g = (values) => Math.exp(values.reduce((sum, v) => sum + Math.log(v), 0) / values.length);
  for (const name of orders[0].keys()) {
    const all = orders.map((o) => o.get(name));
    const ratios = all.map((r) => r.ratio);
    const range = rounds > 1 ? `  (${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)})` : '';
    console.log(`  ${name.padEnd(30)} translated ${g(all.map((r) => r.t)).toFixed(3).padStart(7)} ×  ` +
      `interpreted ${g(all.map((r) => r.i)).toFixed(3).padStart(7)} ×  ratio ${g(ratios).toFixed(2)}${range}`);
  }
}

// ---------------------------------------------------------------- answer

// Page-side clocks, installed once: when the mouse went up, when the release
// reached the board (the status that first shows it), and when a watched
// panel's canvas first differed from its picture at arming.
function installClocks() {
  const view = window.clockView;
  const canvasData = (i) => {
    const c = document.getElementById(`panel-${i}`);
    return c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  };
  const clock = (window.answerClock = {
    armed: null,
    arm(gpio) {
      const pictures = [0, 1, 2, 3, 4, 5].map(canvasData);
      const before = (view.status?.keyLog ?? []).filter((k) => k.gpio === gpio).at(-1);
      this.armed = { gpio, pictures, pressedBefore: before ? before.pressMs : null, down: null, up: null, onBoard: null,
        hold: null, releaseMs: null, changed: null, changedMs: null, panel: null };
    },
  });
  document.addEventListener('mousedown', () => { if (clock.armed) clock.armed.down = performance.now(); }, true);
  document.addEventListener('mouseup', () => { if (clock.armed) clock.armed.up = performance.now(); }, true);
  view.onFrame = (m) => {
    const a = clock.armed;
    if (!a || a.up === null || a.changed !== null) return;
    for (const { index } of m.panels) {
      const now = canvasData(index), was = a.pictures[index];
      for (let p = 0; p < now.length; p++) {
        if (now[p] !== was[p]) { a.changed = performance.now(); a.changedMs = m.timeMs; a.panel = index; return; }
      }
    }
  };
  view.onStatus = (s) => {
    const a = clock.armed;
    if (!a || a.onBoard !== null) return;
    // The board's latest press of the key, once it is not the one before arming and is released.
    const last = s.keyLog.filter((k) => k.gpio === a.gpio).at(-1);
    if (last && last.pressMs !== a.pressedBefore && last.releaseMs !== null) {
      a.onBoard = performance.now();
      a.hold = last.releaseMs - last.pressMs;
      a.releaseMs = last.releaseMs;
    }
  };
}

async function answerBench(served) {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(hotQuery ? `${served.url}?${hotQuery.slice(1)}` : served.url);
    await page.waitForFunction(() => window.clockView.status?.frames[5] >= 2, null, { timeout: 120000 });
    await page.evaluate(installClocks);
    const status = () => page.evaluate(() => window.clockView.status);
    const keyAt = async (gpio) => {
      const box = await page.locator(`.key[data-gpio="${gpio}"]`).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    };
    /**
     * Waits until `ms` of emulated time passed with no key down, and the board
     * is level with the wall clock again (on a host where the page itself runs
     * slower than real time it never is: then 10 s at most).
     */
    async function settle(ms) {
      const from = (await status()).timeMs;
      await page.waitForFunction((t) => {
        const s = window.clockView.status;
        return s.timeMs >= t && Object.keys(s.keys).length === 0;
      }, from + ms, { timeout: 300000, polling: 20 });
      await page.waitForFunction(() => (window.clockView.status.behindMs ?? 0) < 20, null, { timeout: 10000, polling: 20 })
        .catch(() => console.log('  (the board did not come level with the wall clock within 10 s)'));
    }
    /** Presses `gpio` on the page for `ms`; resolves to the clocks once a watched panel changed. */
    async function press(gpio, ms, { timed }) {
      await keyAt(gpio);
      await page.evaluate((g) => window.answerClock.arm(g), gpio);
      await page.mouse.down();
      await page.waitForTimeout(ms);
      await page.mouse.up();
      if (!timed) {
        await page.waitForFunction(() => window.answerClock.armed.onBoard !== null, null, { timeout: 300000, polling: 20 });
        return null;
      }
      await page.waitForFunction(() => {
        const a = window.answerClock.armed;
        return a.changed !== null && a.onBoard !== null;
      }, null, { timeout: 300000, polling: 20 });
      return page.evaluate(() => {
        const { down, up, onBoard, hold, releaseMs, changed, changedMs, panel } = window.answerClock.armed;
        return { pageHold: up - down, boardHold: hold, onBoard: onBoard - up, changed: changed - up, panel,
          firmwareMs: changedMs - releaseMs };
      });
    }
    // To the date page, where nothing changes by itself.
    await press(KEY.left, clickMs, { timed: false });
    await settle(600);
    console.log(`chromium live page (translated, paced by the wall clock): the right key from the date page to the time page, ` +
      'mouse up to the first changed pixels on the canvases (wall time)');
    const rounds = [[`${clickMs} ms click`, clicks, clickMs], [`${longMs / 1000} s hold`, holds, longMs]];
    for (const [name, n, ms] of rounds.filter(([, count]) => count > 0)) {
      const runs = [];
      for (let k = 0; k < n; k++) {
        const r = await press(KEY.right, ms, { timed: true });
        runs.push(r);
        console.log(`  ${name.padEnd(14)} held ${r.pageHold.toFixed(0).padStart(5)} ms on the page, ${r.boardHold.toFixed(0).padStart(5)} ms on the board; ` +
          `release on the board ${r.onBoard.toFixed(0).padStart(5)} ms, panel ${r.panel} changed ${r.changed.toFixed(0).padStart(5)} ms after the mouse went up ` +
          `(by ${r.firmwareMs.toFixed(0)} ms emulated after the release)`);
        await settle(300); // the time page drawn whole
        await press(KEY.left, clickMs, { timed: false }); // back to the date page
        await settle(600);
      }
      const sorted = (f) => runs.map(f).sort((a, b) => a - b);
      const median = (xs) => (xs.length % 2 ? xs[(xs.length - 1) / 2] : (xs[xs.length / 2 - 1] + xs[xs.length / 2]) / 2);
      const changed = sorted((r) => r.changed), onBoard = sorted((r) => r.onBoard);
      console.log(`chromium click-to-panel, ${name}: median ${median(changed).toFixed(0)} ms, worst ${changed.at(-1).toFixed(0)} ms ` +
        `(release on the board: median ${median(onBoard).toFixed(0)} ms, worst ${onBoard.at(-1).toFixed(0)} ms) over ${n}`);
    }
  } finally {
    await browser.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'clock-view-bench-'));
let served;
try {
  await buildPage(dir, image);
  served = await servePage(dir);
  console.log(`image ${image}${hotRuns > 0 ? `; the translator's hot tier on (hot runs ${hotRuns})` : ''}`);
  if (only !== 'answer') await speedBench(served);
  if (only !== 'speed') await answerBench(served);
} finally {
  await served?.close();
  rmSync(dir, { recursive: true, force: true });
}
