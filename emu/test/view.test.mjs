// The live page in a real browser (headless chromium): the image runs in the
// page's worker on the same board as the other tests, the canvases show the
// panels pixel for pixel, the keys and the console work, bad files are
// refused, and the server keeps to its folder and to the loopback address.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { connect } from 'node:net';
import { networkInterfaces } from 'node:os';
import { dirname, resolve } from 'node:path';
import { findImage, rgb565ToRgb888 } from '../lib/index.mjs';
import { openLivePage } from './live-page.mjs';
import { referenceFrame, timeDigits, decodeTime, TIME_LABELS, W, H } from './clock-glyphs.mjs';

let live, dir, served, browser, page, errors;

before(async () => {
  live = await openLivePage(findImage(), { prefix: 'clock-view-' });
  ({ dir, served, browser, page, errors } = live);
});

after(() => live?.close());

const status = () => page.evaluate(() => window.clockView.status);
/** Waits until `fn(status)` holds (polled in the test, so the page's own code is what is tested). */
async function waitStatus(fn, what, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const s = await status();
    if (s && fn(s)) return s;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}; last status ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}
/** Runs the board on until `ms` more of emulated time have passed. */
async function runEmulated(ms) {
  const from = (await status()).timeMs;
  return waitStatus((s) => s.timeMs >= from + ms, `${ms} ms of emulated time`);
}

/** The RGB bytes of panel `i`'s canvas, 135 x 240 x 3. */
async function canvasRgb(i) {
  const rgba = await page.evaluate((id) => {
    const c = document.getElementById(id);
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  }, `panel-${i}`);
  const rgb = new Uint8Array(W * H * 3);
  for (let p = 0; p < W * H; p++) rgb.set(rgba.slice(p * 4, p * 4 + 3), p * 3);
  return rgb;
}

function frameRgb(frame) {
  const rgb = new Uint8Array(W * H * 3);
  frame.forEach((v, p) => rgb.set(rgb565ToRgb888(v), p * 3));
  return rgb;
}
const pixelEquals = (a, b, p) => a[p * 3] === b[p * 3] && a[p * 3 + 1] === b[p * 3 + 1] && a[p * 3 + 2] === b[p * 3 + 2];

/**
 * How the canvas is made of the reference frames of `newer` and `older`
 * digits: a frame is sent pixel by pixel, rows top to bottom, so pixels
 * [0, split) from the newer frame and the rest from the older one. Returns
 * the split (W * H: all newer) or -1 if the canvas is anything else.
 */
function splitBetween(canvas, newer, older) {
  let split = 0;
  while (split < W * H && pixelEquals(canvas, newer, split)) split++;
  for (let p = split; p < W * H; p++) if (!pixelEquals(canvas, older, p)) return -1;
  return split;
}

const secondBefore = (t) => {
  const d = new Date(Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second) - 1000);
  return { hour: d.getUTCHours(), minute: d.getUTCMinutes(), second: d.getUTCSeconds() };
};
async function envLines() {
  const text = await page.locator('#console').textContent();
  return text.split('\n').filter((l) => /^humidity:[\d.]+ , pressure:/.test(l));
}

describe('the live page', () => {
  it('loads with no console errors and shows the start-up lines in the console pane', async () => {
    await page.waitForFunction(() => /humidity:[\d.]+, pressure:/.test(document.getElementById('console').textContent),
      null, { timeout: 30000 });
    const text = await page.locator('#console').textContent();
    assert.match(text, /^DEV_Module_Init OK \n/);
    assert.match(text, /BME280 VERSION = 16/);
    assert.match(await page.locator('#image-name').textContent(), /clock\.elf \(elf, \d+ bytes in flash\)/);
    assert.deepEqual(errors, []);
  });

  it('draws the first time page pixel for pixel as the reference frames for the time the clock chip holds', async () => {
    // One whole page out and the next begun: panel 0 has had the start-up clear and two page frames.
    await waitStatus((s) => s.frames[5] >= 1 && s.frames[0] >= 3, 'the first whole time page');
    await page.click('#pause');
    const s = await waitStatus((st) => st.paused, 'the pause');
    try {
      await page.waitForFunction((t) => window.clockView.frameTimeMs === t, s.timeMs); // the canvases show that moment
      // Each panel shows the time read at the start of its pass: the second the
      // chip holds or the one before. The panel being sent when the board
      // stopped is new up to the pixel the transfer reached and old from there.
      const now = timeDigits(s.rtc), before = timeDigits(secondBefore(s.rtc));
      let torn = 0;
      for (let i = 0; i < 6; i++) {
        const label = i % 2 === 0 ? TIME_LABELS[i / 2] : null;
        const canvas = await canvasRgb(i);
        const fresh = frameRgb(referenceFrame(now[i], label)), old = frameRgb(referenceFrame(before[i], label));
        const splits = [splitBetween(canvas, fresh, old), splitBetween(canvas, fresh, fresh), splitBetween(canvas, old, old)];
        assert.ok(splits.some((k) => k >= 0), `panel ${i}: neither digit ${now[i]} nor ${before[i]} of ${JSON.stringify(s.rtc)}`);
        if (!splits.some((k) => k === 0 || k === W * H)) torn++;
      }
      assert.ok(torn <= 1, `${torn} panels half-sent at once`);
    } finally {
      await page.click('#pause');
      await waitStatus((st) => !st.paused, 'running again');
    }
  });

  it('sets the clock chip from the page and the time page rolls over midnight into the next day', async () => {
    await page.fill('#rtc-time', '2024-02-29T23:59:58');
    await page.click('#rtc-set');
    await waitStatus((s) => s.rtc.year === 2024 && s.rtc.month === 2 && s.rtc.day === 29, 'the time set');
    const s = await waitStatus((st) => st.rtc.day === 1 && st.rtc.month === 3 && st.rtc.hour === 0, 'midnight', 60000);
    assert.equal(s.rtc.minute, 0);
    // A whole pass after midnight: hours and minutes show 00 时 00 分, exactly.
    const from = s.frames;
    await waitStatus((st) => st.frames.every((n, i) => n >= from[i] + 2), 'a whole page after midnight');
    const expected = { 5: null, 4: TIME_LABELS[2], 3: null, 2: TIME_LABELS[1] };
    for (const [i, label] of Object.entries(expected)) {
      const zero = frameRgb(referenceFrame(0, label));
      assert.equal(splitBetween(await canvasRgb(i), zero, zero), W * H, `panel ${i} shows 0`);
    }
  });

  it('a long hold on mode stops the display (from the time page)', async () => {
    const box = await page.locator('.key[data-gpio="17"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await waitStatus((s) => s.keys[17] > 0, 'the hold on the board');
    assert.equal(await page.locator('.key[data-gpio="17"]').getAttribute('aria-pressed'), 'true');
    await page.waitForFunction(() => /^mode held \d+\.\d\d s \(emulated\)/.test(document.getElementById('held').textContent));
    await page.waitForTimeout(1800); // held 1.8 s: the key stays down that long in emulated time too
    await page.mouse.up();
    await waitStatus((s) => !s.keys[17], 'the release', 60000);
    assert.equal(await page.locator('.key[data-gpio="17"]').getAttribute('aria-pressed'), 'false');
    // The page says the display has stopped, and how to bring it back.
    await page.waitForFunction(() => !document.getElementById('key-note').hidden);
    assert.match(await page.locator('#key-note').textContent(), /display is stopped.*Press left, right or mode/);
    const held = await runEmulated(300); // the page in progress is finished first
    const later = await runEmulated(500); // the time page would send three passes in that time
    assert.deepEqual(later.frames, held.frames, 'no panel takes a frame after the long hold');
    // The panels keep the last time page (a short hold would have brought
    // the environment page), and it is the page of the time the clock chip
    // held at that page's read: the hold stood the loop still inside a pass.
    assert.equal(later.clockRead?.length, 7, `the page read the clock (panels took ${later.frames} frames)`);
    assert.deepEqual(later.clockRead, held.clockRead, 'no clock read after the long hold');
    const want = timeDigits(decodeTime(later.clockRead));
    for (let i = 0; i < 6; i++) {
      const canvas = await canvasRgb(i);
      const label = i % 2 === 0 ? TIME_LABELS[i / 2] : null;
      const digits = [...Array(10).keys()].filter((d) => {
        const f = frameRgb(referenceFrame(d, label));
        return splitBetween(canvas, f, f) === W * H;
      });
      assert.deepEqual(digits, [want[i]], `panel ${i} keeps digit ${want[i]} of ${JSON.stringify(decodeTime(later.clockRead))}`);
    }
  });

  it('a mouse press on mode brings the environment page, also after a long hold', async () => {
    const before = (await envLines()).length;
    const box = await page.locator('.key[data-gpio="17"]').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForTimeout(100);
    await page.mouse.up();
    await page.waitForFunction((n) => document.getElementById('console').textContent.split('\n')
      .filter((l) => /^humidity:[\d.]+ , pressure:/.test(l)).length > n, before, { timeout: 30000 });
    assert.equal(await page.locator('#key-note').isHidden(), true, 'the note on the stopped display goes');
    // A whole environment page out: every panel has taken two more frames
    // (the first may end the time page in progress).
    const from = (await status()).frames;
    await waitStatus((s) => s.frames.every((n, i) => n >= from[i] + 2), 'a whole environment page');
    for (let i = 0; i < 6; i++) {
      const canvas = await canvasRgb(i);
      const label = i % 2 === 0 ? TIME_LABELS[i / 2] : null;
      for (let d = 0; d <= 9; d++) {
        const digit = frameRgb(referenceFrame(d, label));
        assert.equal(splitBetween(canvas, digit, digit), -1, `panel ${i} still shows the time page's ${d}`);
      }
    }
  });

  it('holds a key with Space or Enter on its button, and takes shortcuts by the character typed', async () => {
    const holds = [];
    const press = async (down, up, gpio) => {
      await down();
      await waitStatus((s) => s.keys[gpio] !== undefined, `GPIO ${gpio} down`);
      holds.push(gpio);
      await page.waitForTimeout(50);
      await up();
      await waitStatus((s) => s.keys[gpio] === undefined, `GPIO ${gpio} released`, 30000);
    };
    for (const [key, gpio] of [['Space', 16], ['Enter', 16]]) {
      await page.focus(`.key[data-gpio="${gpio}"]`);
      await press(() => page.keyboard.down(key), () => page.keyboard.up(key), gpio);
    }
    await page.locator('#console').click(); // nothing focused that takes keys
    // M typed where a QWERTY board has its semicolon (AZERTY): the mode key.
    const typed = (key, code) => [
      () => page.evaluate(([k, c]) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, code: c })), [key, code]),
      () => page.evaluate(([k, c]) => window.dispatchEvent(new KeyboardEvent('keyup', { key: k, code: c })), [key, code]),
    ];
    await press(...typed('m', 'Semicolon'), 17);
    await press(...typed('ArrowLeft', 'ArrowLeft'), 15);
    // A comma typed where QWERTY has M is no shortcut.
    const [down, up] = typed(',', 'KeyM');
    await down();
    const s = await runEmulated(50);
    await up();
    assert.deepEqual(s.keys, {}, 'no key held for a comma');
    assert.deepEqual(holds, [16, 16, 17, 15]);
    assert.deepEqual(errors, []);
  });

  it('refuses an empty or out-of-range reading or time with a message, which the next success clears', async () => {
    const refused = [
      // [field, value, what the message says]
      ['#temperature', '', /temperature is empty/],
      ['#temperature', '85.5', /temperature of -40 to 85 °C, not 85\.5/],
      ['#temperature', '-41', /-40 to 85 °C, not -41/],
      ['#humidity', '100.1', /humidity of 0 to 100 %RH/],
      ['#humidity', '  ', /humidity is empty/],
      ['#pressure', '299', /pressure of 300 to 1100 hPa, not 299/],
      ['#pressure', '1100.5', /300 to 1100 hPa/],
    ];
    const good = { '#temperature': '21.5', '#humidity': '40', '#pressure': '1000' };
    for (const [field, value, says] of refused) {
      for (const [f, v] of Object.entries(good)) await page.fill(f, v);
      await page.fill(field, value);
      await page.click('#sensor-set');
      assert.equal(await page.locator('#message').getAttribute('class'), 'error', `${field} = '${value}'`);
      assert.match(await page.locator('#message').textContent(), says, `${field} = '${value}'`);
    }
    for (const [f, v] of Object.entries(good)) await page.fill(f, v);
    await page.click('#sensor-set');
    assert.equal(await page.locator('#message').getAttribute('class'), 'ok');
    assert.match(await page.locator('#message').textContent(), /sensor set to 21\.5 °C, 40 %RH, 1000 hPa/);

    const before = (await status()).rtc;
    await page.fill('#rtc-time', '');
    await page.click('#rtc-set');
    assert.match(await page.locator('#message').textContent(), /Not set: give a date and a time/);
    const after = await runEmulated(50);
    assert.equal(after.rtc.year, before.year, 'the clock chip is left as it was');
    await page.fill('#rtc-time', '2024-03-01T08:00:01');
    await page.click('#rtc-set');
    assert.equal(await page.locator('#message').getAttribute('class'), 'ok');
    await waitStatus((st) => st.rtc.year === 2024 && st.rtc.month === 3 && st.rtc.hour === 8, 'the time set');
  });

  it('says when there is no clock chip on the board', async () => {
    await page.uncheck('#rtc-fitted');
    await page.waitForFunction(() => /no clock chip on the board/.test(document.getElementById('rtc-now').textContent));
    const box = await page.locator('#rtc-now').locator('xpath=..').innerText();
    assert.doesNotMatch(box, /holds/);
    await page.check('#rtc-fitted');
    await page.waitForFunction(() => /^holds \d{4}-/.test(document.getElementById('rtc-now').parentElement.innerText));
  });

  it('refuses a file that is not an RP2040 image, and one whose boot block fails its CRC, and keeps the old image running', async () => {
    const runningName = (await status()).name;
    await page.setInputFiles('#file', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not firmware\n') });
    await page.waitForFunction(() => window.clockView.refused?.name === 'notes.txt');
    assert.match(await page.locator('#message').textContent(), /notes\.txt refused: not an RP2040 image/);
    assert.equal(await page.locator('#message').getAttribute('class'), 'error');

    // The UF2 beside the ELF, with one byte of the boot block flipped, dropped on the page.
    const uf2 = readFileSync(resolve(dirname(findImage()), 'clock.uf2'));
    uf2[32 + 10] ^= 0x01; // block 0 carries flash bytes 0-255
    const transfer = await page.evaluateHandle((bytes) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], 'bad-crc.uf2'));
      return dt;
    }, Array.from(uf2));
    await page.dispatchEvent('body', 'drop', { dataTransfer: transfer });
    await page.waitForFunction(() => window.clockView.refused?.name === 'bad-crc.uf2');
    assert.match(await page.locator('#message').textContent(), /bad-crc\.uf2 refused: its boot block fails the CRC check/);

    const s = await runEmulated(20);
    assert.equal(s.name, runningName);
    assert.equal(s.halted, null);
    assert.deepEqual(errors, []);
  });

  it('reset starts the image again, here with the sensor taken off the board', async () => {
    const before = await status();
    await page.uncheck('#sensor-fitted');
    await page.click('#reset');
    await page.waitForFunction(() => /Error:Not found BME280/.test(document.getElementById('console').textContent),
      null, { timeout: 30000 });
    const s = await status();
    assert.ok(s.timeMs < before.timeMs, 'emulated time starts again');
    assert.equal(s.fitted.bme280, false);
    assert.equal((await page.locator('#console').textContent()).match(/DEV_Module_Init OK/g).length, 2);
    assert.deepEqual(errors, []);
  });
});

/** Sends one raw HTTP request (the path exactly as given) and returns the status code. */
function rawRequest(port, path, host = `127.0.0.1:${port}`, address = '127.0.0.1') {
  return new Promise((res, rej) => {
    const socket = connect(port, address);
    let data = '';
    socket.on('connect', () => socket.write(`GET ${path} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`));
    socket.on('data', (d) => { data += d; });
    socket.on('end', () => res(Number(data.split(' ')[1])));
    socket.on('error', rej);
  });
}

describe('the page server', () => {
  it('serves the page\'s own files and nothing outside its folder', async () => {
    const { port } = served.server.address();
    assert.equal(await rawRequest(port, '/'), 200);
    assert.equal(await rawRequest(port, '/worker.js'), 200);
    assert.ok(existsSync(resolve(dir, '..', dir.split('/').pop()))); // the folder has a parent to escape to
    for (const path of ['/../package.json', '/..%2fpackage.json', '/%2e%2e/%2e%2e/etc/passwd', '//etc/passwd',
      '/./index.html', '/index.html/..', '/etc/passwd', '\\..\\package.json', '/%00', 'http://elsewhere/etc/passwd']) {
      assert.ok([400, 404].includes(await rawRequest(port, path)), path);
    }
    // Any port: behind an SSH tunnel the browser names the tunnel's.
    const hosts = [
      [`127.0.0.1:${port}`, 200], ['localhost:18040', 200], ['127.0.0.1:1', 200], ['localhost', 200],
      ['LocalHost:8040', 200], ['clock.example:80', 421], ['localhost.example:8040', 421],
      ['127.0.0.1.example', 421], ['127.0.0.2:8040', 421], ['localhost:8040@clock.example', 421], ['', 421],
    ];
    for (const [host, code] of hosts) assert.equal(await rawRequest(port, '/', host), code, `Host: ${host}`);
  });

  it('listens on the loopback address only', async () => {
    const { address, port } = served.server.address();
    assert.equal(address, '127.0.0.1');
    const others = Object.values(networkInterfaces()).flat().filter((n) => n.family === 'IPv4' && !n.internal);
    for (const n of others) {
      await assert.rejects(rawRequest(port, '/', `${n.address}:${port}`, n.address), /ECONNREFUSED/, n.address);
    }
  });
});

describe('the page at any size', () => {
  const rect = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; };
  const overlap = (a, b) => a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;

  for (const width of [1400, 390]) {
    it(`keeps the panels and the controls apart in a ${width} px window, at every size of the panels`, async () => {
      const p = await browser.newPage({ viewport: { width, height: 900 } });
      try {
        await p.goto(served.url);
        await p.waitForFunction(() => window.clockView.booted);
        for (const zoom of ['fit', 'real', '2', '4', 'pixels']) {
          await p.selectOption('#zoom', zoom);
          const box = await p.evaluate(([r, o]) => {
            const rect = new Function(`return ${r}`)(), overlap = new Function(`return ${o}`)();
            const frame = document.getElementById('panels-frame');
            const parts = ['clock', 'controls', 'console-pane'].map((id) => rect(document.getElementById(id)));
            const clashes = [[0, 1], [0, 2], [1, 2]].filter(([a, b]) => overlap(parts[a], parts[b]));
            return {
              clashes, frame: rect(frame), window: document.documentElement.clientWidth,
              fits: frame.scrollWidth <= frame.clientWidth, canvas: document.getElementById('panel-0').getBoundingClientRect().width,
            };
          }, [rect.toString(), overlap.toString()]);
          const what = `${width} px, size ${zoom}`;
          assert.deepEqual(box.clashes, [], `${what}: parts overlap`);
          assert.ok(box.frame.r <= box.window, `${what}: the panels run past the window`);
          if (zoom === 'fit') {
            assert.ok(box.fits, `${what}: the row does not fit its column`);
            // Digits that read well: at least twice the real size where there is room.
            assert.ok(box.canvas >= (width > 1000 ? 100 : 35), `${what}: panels ${box.canvas} px wide`);
          }
        }
        assert.equal(await p.locator('#zoom').inputValue(), 'pixels');
        await p.selectOption('#zoom', 'fit');
      } finally {
        await p.close();
      }
    });
  }
});
