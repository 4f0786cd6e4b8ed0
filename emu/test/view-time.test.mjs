// The clock's time on the live page in a real browser (headless chromium):
// a line typed in the console input reaches the firmware on UART0, and the
// power cut button restarts the board with the clock chip running on its
// backup cell, so the two builds show their difference side by side: the
// image that keeps the chip's time keeps the time that was set, the default
// one writes its build time again.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { findImage, findKeepTimeImage } from '../lib/index.mjs';
import { openLivePage } from './live-page.mjs';

let live, page, errors;

before(async () => {
  live = await openLivePage(findKeepTimeImage(), { prefix: 'clock-view-time-' });
  ({ page, errors } = live);
});

after(() => live?.close());

const consoleText = () => page.locator('#console').textContent();
async function waitConsole(re, what) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById('console').textContent),
    re.source, { timeout: 60000 }).catch(async () => {
    throw new Error(`the console pane never showed ${what}; it holds:\n${await consoleText()}`);
  });
}
const count = (text, re) => (text.match(new RegExp(re.source, 'g')) || []).length;
/** Waits until the console pane holds `n` matches of `re`. */
async function waitCount(re, n, what) {
  await page.waitForFunction(([source, min]) =>
    (document.getElementById('console').textContent.match(new RegExp(source, 'g')) || []).length >= min,
  [re.source, n], { timeout: 60000 }).catch(async () => {
    throw new Error(`the console pane never showed ${what}; it holds:\n${await consoleText()}`);
  });
}

async function type(line) {
  await page.fill('#console-line', line);
  await page.press('#console-line', 'Enter');
  assert.equal(await page.inputValue('#console-line'), '', 'the input is emptied for the next line');
}

describe('the clock time on the live page', () => {
  it('the keep-time image: a time typed in the console input is set, and kept across a power cut', async () => {
    await waitConsole(/clock seeded from build time \(oscillator had stopped\)/, 'the seed line');
    await type('time 2031-07-09 04:05:06');
    await waitConsole(/time set: 2031-07-09 04:05:06/, 'the answer');
    await type('time 2024-02-30 10:00:00');
    await waitConsole(/time: no such date or time/, 'the refusal');
    await type('t\u0174me'); // U+0174 goes as UTF-8, not as a stray 0x74 't'
    await waitConsole(/console: line refused: only printable ASCII is taken/, 'the refusal of UTF-8');
    const typedKeys = await page.evaluate(() => window.clockView.status.keys);
    assert.deepEqual(typedKeys, {}, 'typing pressed no key of the clock');

    await page.fill('#power-off-s', '60');
    await page.click('#power-cut');
    await waitConsole(/clock kept: 2031-07-09 04:06:0\d/, 'the kept time, a minute on');
    assert.equal(count(await consoleText(), /DEV_Module_Init OK/), 2);
    assert.deepEqual(errors, []);
  });

  it('the default image on the same page writes its build time again after a power cut', async () => {
    await page.setInputFiles('#file', findImage());
    // (The keep-time image was replaced before its reading line.)
    await waitCount(/humidity:/, 2, 'the default image started');
    await type('time 2031-07-09 04:05:06');
    await waitCount(/time set: 2031-07-09 04:05:06/, 2, 'the answer');
    await page.fill('#power-off-s', '5');
    await page.click('#power-cut');
    await waitCount(/humidity:/, 3, 'the restart');
    await type('time');
    await waitConsole(/time: 20\d\d-\d\d-\d\d \d\d:\d\d:\d\d\s*$/, 'the time');
    const last = (await consoleText()).trim().split('\n').at(-1);
    assert.doesNotMatch(last, /2031-07-09/, 'the build time, not the time that was set');
    assert.equal(count(await consoleText(), /clock kept/), 1, 'the default image prints no seed line');
    assert.deepEqual(errors, []);
  });
});
