// End to end: the firmware image boots on the emulated board and leaves the
// board in its start-up state. One boot per scenario; the assertions share it.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { RP2040 } from 'rp2040js';
import { bootClock } from '../lib/board.mjs';
import { findImage } from '../lib/image-path.mjs';
import { loadImage } from '../lib/loader.mjs';
import { frameFloorUs, MODE0_FRAME_GAP_SCK } from '../lib/chip/pl022.mjs';

const FUNC = { spi: 1, uart: 2, i2c: 3, pwm: 4, sio: 5, null: 31 };

describe('start-up on a fully fitted board', () => {
  let board, atInit, resetLine, spiBytes;

  before(() => {
    board = bootClock({ image: findImage() });
    resetLine = board.watchPin(12);
    // Panel 0's memory writes: the SPI frames of data after each RAMWR, up
    // to the next command. The first is the clear at start-up.
    spiBytes = [];
    let current = null;
    board.onSpiByte((e) => {
      if (e.panel !== 0) return;
      if (!e.dc) {
        current = e.byte === 0x2c ? [] : null;
        if (current) spiBytes.push(current);
      } else if (current && e.frameStart) current.push({ timeUs: e.timeUs, bytes: 1 });
      else if (current) current.at(-1).bytes++;
    });
    // What start-up leaves behind, read when the firmware has written the
    // line (the UART takes another 2 ms to send it, and the firmware goes on).
    assert.ok(board.runUntil((b) => /DEV_Module_Init OK \r*\n/.test(b.consoleQueued), 3000), 'start-up line written');
    const pins = {};
    for (const n of [0, 2, 3, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18]) pins[n] = board.gpio(n);
    atInit = { pins, pwm6: board.pwm(6), pwm7: board.pwm(7), timeUs: board.timeUs };
    // Through the panel reset and initialisation and the first clear of panel 0.
    board.runUntil(() => board.panels[5].commands.some((c) => c.cmd === 0x29) && spiBytes.length >= 2, 3000);
  });

  it('passes the boot ROM check and boots from the image', () => {
    assert.equal(board.bootCheck.ok, true);
    assert.equal(board.halted, null);
  });

  it('runs clk_sys at 130 MHz, clk_peri at 48 MHz, SPI1 at 24 MHz and the console at 115200 baud 8N1', () => {
    assert.equal(board.clkSys, 130e6);
    assert.equal(board.clkPeri, 48e6);
    assert.equal(board.spiHz, 24e6);
    const uart = board.rp2040.uart[0];
    assert.ok(Math.abs(uart.baudRate - 115200) / 115200 < 0.01, `UART0 at ${uart.baudRate} baud`);
    assert.equal(uart.wordLength, 8);
    assert.equal(uart.lineCtrlRegister & 0x0a, 0, 'no parity, one stop bit');
  });

  it('prints the start-up line first on UART0', () => {
    assert.match(board.console, /^DEV_Module_Init OK \r*\n/);
  });

  const pinTable = [
    // [gpio, function, level or null, extra]
    [2, 'sio', true, { output: true, input: true }],
    [3, 'sio', false, { output: true }],
    [4, 'sio', false, { output: true }],
    [8, 'sio', false, { output: true }],
    [12, 'sio', false, { output: true }],
    [6, 'i2c', null, { pullUp: true, pullDown: false }],
    [7, 'i2c', null, { pullUp: true, pullDown: false }],
    [10, 'spi', null, {}],
    [11, 'spi', null, {}],
    [13, 'pwm', null, {}],
    [14, 'pwm', null, {}],
    [18, 'sio', true, { output: false, pullUp: true, pullDown: false, inputEnable: true, input: true }],
    [0, 'uart', null, {}],
  ];
  for (const [n, fn, level, extra] of pinTable) {
    it(`leaves GPIO ${n} as ${fn}${level === null ? '' : level ? ', high' : ', low'}${extra.input ? ', reading high' : ''}`, () => {
      const p = atInit.pins[n];
      assert.equal(p.function, FUNC[fn], `GPIO ${n} function ${p.functionName}`);
      if (level !== null) assert.equal(p.level, level);
      for (const [k, v] of Object.entries(extra)) assert.equal(p[k], v, `GPIO ${n} ${k}`);
    });
  }

  it('leaves the key pins untouched, with their inputs enabled as after a chip reset', () => {
    for (const n of [15, 16, 17]) {
      const p = atInit.pins[n];
      assert.equal(p.function, FUNC.null, `GPIO ${n}`);
      assert.equal(p.inputEnable, true, `GPIO ${n} input enable`);
      assert.equal(p.level, false, `GPIO ${n} reads low with no key down`);
    }
  });

  it('starts the backlight PWM: slice 6, TOP 1000, integer divider 50, level 0, running', () => {
    const s = atInit.pwm6;
    assert.deepEqual({ top: s.top, divInt: s.divInt, divFrac: s.divFrac, ccB: s.ccB, enabled: s.enabled },
      { top: 1000, divInt: 50, divFrac: 0, ccB: 0, enabled: true });
  });

  it('starts the second PWM: slice 7, TOP 1000, integer divider 150, channel A 0, running', () => {
    const s = atInit.pwm7;
    assert.deepEqual({ top: s.top, divInt: s.divInt, divFrac: s.divFrac, ccA: s.ccA, enabled: s.enabled },
      { top: 1000, divInt: 150, divFrac: 0, ccA: 0, enabled: true });
  });

  it('holds the panels in reset low for 100 ms of emulated time', () => {
    const low = resetLine.findIndex((c, i) => !c.level && i > 0 && resetLine[i - 1].level);
    assert.ok(low > 0, `reset line changes: ${JSON.stringify(resetLine)}`);
    const high = resetLine[low + 1];
    assert.ok(high && high.level, 'released again');
    const ms = (high.timeUs - resetLine[low].timeUs) / 1000;
    // the timer counts whole microseconds: a sleep can end up to 1 us short
    assert.ok(ms >= 99.999 && ms < 100.1, `low for ${ms} ms`);
  });

  it('needs at least 8 bit times a byte and the mode-0 gap a frame at 24 MHz to clear panel 0', () => {
    const clear = spiBytes[0];
    const bytes = clear.reduce((n, f) => n + f.bytes, 0);
    assert.equal(bytes, 64800, 'the clear of panel 0');
    // From the start of the first frame to the start of the last.
    const last = clear.at(-1);
    const us = last.timeUs - clear[0].timeUs;
    const floor = frameFloorUs(bytes - last.bytes, clear.length - 1, 24e6, MODE0_FRAME_GAP_SCK);
    assert.ok(us >= floor, `64800 bytes in ${clear.length} frames in ${us.toFixed(0)} us`);
  });

  it('executes no unknown instruction and touches no unmapped address', () => {
    const unknown = board.emulatorWarnings.filter((w) => /not implemented yet|invalid memory|undefined address/i.test(w));
    assert.deepEqual(unknown.slice(0, 5), []);
  });

  it('clocks I2C at 400 kHz at most, the fastest both chips take', () => {
    assert.ok(board.i2c.log.length > 0);
    assert.deepEqual(board.i2c.warnings, []);
    const khz = 1e6 / board.i2c.bitNs();
    assert.ok(khz > 350 && khz <= 400, `SCL ${khz.toFixed(1)} kHz`);
  });

  it('releases every block from reset before it touches it, and runs UART and SPI from a running clk_peri', () => {
    assert.deepEqual(board.resetFaults.slice(0, 5), []);
    assert.deepEqual(board.clockFaults.slice(0, 5), []);
  });

  it('keeps I2C transactions apart, changes no panel line in the middle of a byte and no SPI frame format with the port enabled', () => {
    board.i2c.assertNoOverlap();
    assert.deepEqual(board.spiStats.glitches.slice(0, 3), []);
    assert.deepEqual(board.spiStats.formatFaults.slice(0, 3), []);
  });
});

describe('start-up with neither I2C chip answering', () => {
  let board;

  before(() => {
    board = bootClock({ image: findImage(), ds3231: { absent: true }, bme280: { absent: true } });
    board.waitForConsole(/humidity:/, 3000);
  });

  it('sees its I2C addresses NACKed and still gets through start-up', () => {
    const nacked = new Set(board.i2c.log.filter((e) => e.type === 'address' && !e.ack).map((e) => e.addr));
    assert.ok(nacked.has(0x68), 'the clock chip was addressed');
    assert.ok(nacked.has(0x76), 'the sensor was addressed');
    const lastNack = board.i2c.log.filter((e) => e.type === 'address' && !e.ack && e.addr === 0x76).at(-1);
    const line = board.lines.find((l) => /humidity:/.test(l.text));
    assert.ok(line.timeUs > lastNack.timeUs, 'the reading line comes after the sensor failed to answer');
  });

  it('reports the missing sensor on the console', () => {
    assert.match(board.console, /Error:Not found BME280/);
  });

  it('ends every NACKed transfer with a STOP', () => {
    const settled = board.i2c.transactions().filter((t) => t.timeUs < board.timeUs - 1000);
    assert.ok(settled.length >= 2);
    for (const t of settled) assert.notEqual(t.endUs, null, `transaction at ${t.timeUs} us`);
  });
});

describe('the UF2 image beside the ELF', () => {
  it('puts the same bytes in flash as the ELF', (t) => {
    const elf = findImage();
    const uf2 = elf.replace(/\.elf$/, '.uf2');
    if (!existsSync(uf2)) { t.skip(`no ${uf2}`); return; }
    const a = new RP2040(), b = new RP2040();
    const fromElf = loadImage(a, elf);
    const fromUf2 = loadImage(b, uf2);
    assert.equal(fromUf2.format, 'uf2');
    for (const [addr, len] of fromElf.ranges) {
      const off = addr - 0x10000000;
      assert.ok(Buffer.from(a.flash.subarray(off, off + len)).equals(Buffer.from(b.flash.subarray(off, off + len))),
        `flash 0x${addr.toString(16)}..+${len} differs`);
    }
    const board = bootClock({ image: uf2 });
    board.waitForConsole(/^DEV_Module_Init OK $/, 3000);
  });
});
