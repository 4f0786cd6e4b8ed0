// The board itself, checked with a small probe image (emu/probe) rather than
// the clock firmware: boot check, honest time, buses, panels, keys.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { bootClock, BootError, wireFloorUs, MODE0_FRAME_GAP_SCK } from '../lib/index.mjs';
import { buildProbe } from '../probe/build.mjs';

const probe = () => buildProbe();

describe('probe image on a fitted board', () => {
  let board;
  before(() => {
    board = bootClock({
      image: probe(),
      ds3231: { time: { year: 2024, month: 2, day: 29, hour: 12, minute: 34, second: 56 } },
      bme280: { chipId: 0x58 },
    });
    board.waitForConsole(/^WOKE/, 200);
  });

  it('runs the probe at 130 MHz with the core asleep in WFI for the alarm', () => {
    assert.equal(board.clkSys, 130e6);
    const us = parseInt(board.lines.find((l) => l.text.startsWith('WOKE')).text.split(' ')[2], 16);
    // Late by the flash cache misses of the wake-up path (serial 03h reads
    // as the boot ROM leaves them, about 3 us each), never early.
    assert.ok(us >= 5000 && us < 5050, `woke after ${us} us`);
    assert.ok(board.sleepCycles > 4000 * 130, `slept ${board.sleepCycles} cycles`);
  });

  it('sends console bytes at the baud rate', () => {
    const [l0, l1] = board.lines;
    const charUs = 10 / board.rp2040.uart[0].baudRate * 1e6;
    assert.ok(l1.timeUs - l0.timeUs >= (l1.text.length + 2) * charUs, `${(l1.timeUs - l0.timeUs).toFixed(1)} us for ${l1.text.length + 2} characters`);
  });

  it('takes 8 bit times and the mode-0 frame gap per SPI byte and fills the window on the selected panel only', () => {
    const us = parseInt(board.lines[1].text.split(' ')[4], 16);
    // whole microseconds: the difference of two readings may lose the fraction
    assert.ok(us >= Math.floor(wireFloorUs(200, 24e6, MODE0_FRAME_GAP_SCK)), `200 bytes in ${us} us`);
    const p = board.panels[1];
    for (const [x, y] of [[0, 0], [9, 0], [0, 9], [9, 9]]) assert.equal(p.pixel(x, y), 0xf800);
    assert.notEqual(p.pixel(10, 0), 0xf800);
    assert.equal(p.ramBytes, 200);
    for (const i of [0, 2, 3, 4, 5]) assert.equal(board.panels[i].commands.length, 0, `panel ${i}`);
    assert.equal(board.spiStats.unselected, 1, 'the byte sent with code 6 reached no panel');
    assert.equal(p.displayOn, true);
  });

  it('answers the RTC read with the time set by the test and the sensor with its chip id', () => {
    assert.equal(board.lines[2].text, 'RTC 24 82 29 04 12 34 56');
    assert.equal(board.lines[3].text, 'BME 58');
  });

  it('lets the firmware read a key pin it never configured', () => {
    const keys = () => board.lines.filter((l) => l.text === 'KEY').length;
    const clean = { bounce: false }; // the probe reports every closing of the contact
    board.holdKey(17, 1, { press: clean, release: clean });
    board.runMs(1);
    assert.equal(keys(), 1);
    board.press(17, clean);
    board.runMs(1);
    board.release(17, clean);
    board.runMs(1);
    const pin = board.rp2040.gpio[17];
    pin.irqStatus &= ~0xc; // as if the firmware had acknowledged the edges
    board.release(17, clean); // already low: a chip latches no falling edge
    assert.equal(pin.irqStatus & 0x4, 0);
    assert.equal(keys(), 2);
  });

  it('renders panel 1 second from the right in the picture', () => {
    const { width, rgb } = board.renderRgb({ gap: 8 });
    const at = (x, y) => [...rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)];
    const x1 = 8 + 4 * (135 + 8); // slot 4 from the left holds panel 1
    assert.deepEqual(at(x1, 8), [255, 0, 0]);
    assert.deepEqual(at(8 + 3 * (135 + 8), 8), [0, 0, 0], 'panel 2 was never switched on');
  });
});

describe('probe image without the I2C chips', () => {
  it('gets NACKs and carries on', () => {
    const board = bootClock({ image: probe(), ds3231: { absent: true }, bme280: { absent: true } });
    board.waitForConsole(/^WOKE/, 200);
    assert.equal(board.lines[2].text, 'RTC absent');
    assert.equal(board.lines[3].text, 'BME absent');
  });
});

describe('blocks held in reset', () => {
  it('lose writes and record the access until the firmware releases them', () => {
    const board = bootClock({ image: probe() });
    const rp = board.rp2040;
    const UARTCR = 0x40034030;
    const before = rp.readUint32(UARTCR);
    rp.writeUint32(UARTCR, 0x001);
    assert.equal(rp.readUint32(UARTCR), before, 'UART0 is still held in reset');
    assert.equal(rp.readUint32(0x4000c008) & (1 << 22), 0, 'RESET_DONE clear for UART0');
    assert.deepEqual(board.resetFaults.map((f) => [f.block, f.write]), [['uart0', false], ['uart0', true], ['uart0', false]]);
    board.waitForConsole(/^WOKE/, 200); // the probe releases every block first
    assert.equal(board.resetFaults.length, 3);
    assert.equal(board.resetsHeld, 0);
  });
});

describe('faults', () => {
  it('an unaligned word access stops the board with the reason', () => {
    const board = bootClock({ image: probe() });
    board.runMs(1);
    board.rp2040.readUint32(0x20000002); // what an unaligned LDR does
    const t = board.timeUs;
    board.runMs(5);
    assert.equal(board.halted?.reason, 'fault');
    assert.match(board.halted.text, /not 32 bit aligned/);
    assert.equal(board.timeUs, t, 'time stands still once stopped');
  });
});

describe('boot block check', () => {
  it('refuses an image whose boot block CRC does not match', () => {
    const elf = readFileSync(probe());
    const phoff = elf.readUInt32LE(28);
    const off = elf.readUInt32LE(phoff + 4); // first PT_LOAD: the boot block at 0x10000000
    elf[off + 10] ^= 0x40;
    assert.throws(() => bootClock({ image: elf }), BootError);
  });
});
