#!/usr/bin/env node
// Boots the clock firmware on the emulated board, prints the console as it
// comes, writes a PNG of the six panels and a short summary.
//
//   node emu/run.mjs [--image build/firmware/clock.elf] [--ms 3000] [--png panels.png]
//                    [--press GPIO@START_MS+HOLD_MS ...] [--no-rtc] [--no-sensor]
//                    [--chip-id 0x58] [--time 2024-02-28T23:59:50] [--i2c-log] [--usb]
//                    [--console-in 'TEXT@MS' ...] [--no-translate]
//
// --console-in types the line TEXT, and a CR, on UART0 at emulated time MS.
// With --usb a USB host is attached to the CDC console and what it received
// is printed after the run. With --gdb [PORT] (default 3333) the image starts
// halted and waits for gdb on 127.0.0.1:PORT; the run ends when gdb goes
// away (or at --ms, when given).
import { existsSync, statSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { bootClock, KEYS } from './lib/board.mjs';
import { findImage } from './lib/image-path.mjs';
import { BootError } from './lib/loader.mjs';
import { RunProgress } from './lib/progress.mjs';
import { serveGdb } from './lib/gdb.mjs';
import { parseClockTime } from './lib/clock-time.mjs';

function usage(msg) {
  if (msg) console.error(`run.mjs: ${msg}`);
  console.error('usage: node emu/run.mjs [--image PATH] [--ms N] [--png PATH] [--press GPIO@START_MS+HOLD_MS]... ' +
    '[--no-rtc] [--no-sensor] [--chip-id N] [--time YYYY-MM-DDTHH:MM:SS] [--i2c-log] [--usb] [--gdb [PORT]] ' +
    "[--console-in 'TEXT@MS']... [--no-translate]");
  process.exit(2);
}

const opts = { ms: 3000, png: null, presses: [], typed: [], rtc: true, sensor: true, image: null, chipId: undefined, time: undefined, i2cLog: false, usb: false, gdb: null };
let msGiven = false;
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  const next = () => { if (i + 1 >= argv.length) usage(`${a} needs a value`); return argv[++i]; };
  switch (a) {
    case '--image': opts.image = next(); break;
    case '--ms': msGiven = true; opts.ms = Number(next()); if (!(opts.ms > 0)) usage('--ms needs a number of milliseconds greater than 0'); break;
    case '--png': opts.png = next(); break;
    case '--press': {
      const m = next().match(/^(\d+)@(\d+(?:\.\d+)?)\+(\d+(?:\.\d+)?)$/);
      if (!m) usage('--press takes GPIO@START_MS+HOLD_MS, e.g. 17@1500+300');
      const gpio = Number(m[1]);
      if (!Object.values(KEYS).includes(gpio)) usage(`--press: GPIO ${gpio} is not a key; the keys are 15 (left), 16 (right) and 17 (mode)`);
      opts.presses.push({ gpio, at: Number(m[2]), hold: Number(m[3]) });
      break;
    }
    case '--console-in': {
      const m = next().match(/^(.+)@(\d+(?:\.\d+)?)$/s);
      if (!m) usage("--console-in takes TEXT@MS, e.g. 'time 2024-02-29 23:59:50@1500'");
      opts.typed.push({ text: m[1], at: Number(m[2]) });
      break;
    }
    case '--no-rtc': opts.rtc = false; break;
    case '--usb': opts.usb = true; break;
    case '--no-sensor': opts.sensor = false; break;
    case '--chip-id': opts.chipId = Number(next()); if (!(Number.isInteger(opts.chipId) && opts.chipId >= 0 && opts.chipId <= 255)) usage('--chip-id takes a byte, 0 to 255'); break;
    case '--time': {
      const { time, problem } = parseClockTime(next());
      if (problem) usage(`--time ${problem}`);
      opts.time = time;
      break;
    }
    case '--i2c-log': opts.i2cLog = true; break;
    case '--no-translate': opts.translate = false; break;
    case '--gdb': {
      opts.gdb = 3333;
      if (/^\d+$/.test(argv[i + 1] ?? '')) opts.gdb = Number(argv[++i]);
      if (opts.gdb > 65535) usage('--gdb takes a TCP port, 0 to 65535');
      break;
    }
    case '-h': case '--help': usage(); break;
    default: usage(`unknown argument ${a}`);
  }
}

if (opts.gdb !== null && !msGiven) opts.ms = Infinity; // a debugging session ends when gdb goes away
// A key acts when it is released, so a press must end within the run.
for (const p of opts.presses) {
  if (p.at + p.hold >= opts.ms) usage(`--press ${p.gpio}@${p.at}+${p.hold} is not released before the run ends at ${opts.ms} ms`);
}
for (const t of opts.typed) {
  if (t.at >= opts.ms) usage(`--console-in ${t.text}@${t.at} comes after the run ends at ${opts.ms} ms`);
}
if (opts.png) {
  opts.png = resolve(opts.png);
  if (!existsSync(dirname(opts.png)) || !statSync(dirname(opts.png)).isDirectory()) usage(`--png: the folder ${dirname(opts.png)} does not exist`);
}

let image;
try { image = findImage(opts.image); } catch (e) { console.error(e.message); process.exit(1); }

const progress = new RunProgress(opts.ms);
let atLineStart = true; // whether the console's last line is complete
let consoleLine = ''; // the console's line so far
// A line of this program's own starts a line, also mid-way through a console line.
const ownLine = (text) => {
  if (!atLineStart) process.stdout.write('\n');
  atLineStart = true;
  console.log(text);
};
const started = process.hrtime.bigint();
let board;
try {
  board = bootClock({
    image,
    ds3231: { absent: !opts.rtc, ...(opts.time ? { time: opts.time } : {}) },
    bme280: { absent: !opts.sensor, ...(opts.chipId !== undefined ? { chipId: opts.chipId } : {}) },
    echo: (ch) => {
      progress.beforeConsole(ch);
      process.stdout.write(ch);
      atLineStart = ch === '\n';
      consoleLine = atLineStart ? '' : consoleLine + ch;
      // Start-up ends with the first reading: a time written after it (the
      // console's time command) is the firmware's own to keep.
      if (/humidity:|Error:Not found BME280/.test(consoleLine)) board?.ds3231.setTimeAfterStartup(null);
    },
    ...(opts.usb ? { usb: true } : {}),
    translate: opts.translate ?? true,
  });
} catch (err) {
  if (!(err instanceof BootError)) throw err;
  console.error(`${image}: refused: ${err.message}`);
  process.exit(1);
}
// Start-up writes the build time into the clock chip (registers 0 to 6 in
// one burst); the time asked for replaces it just after that, as on the page.
// An image that keeps the chip's time writes nothing: it reads the time the
// chip had at power-on.
if (opts.time) board.ds3231.setTimeAfterStartup(opts.time);
// MS is emulated time since power-on; the boot block has already run.
for (const p of opts.presses) board.scheduleKey(p.gpio, Math.max(0, p.at - board.timeMs), p.hold);
for (const t of opts.typed) board.timers.schedule(Math.max(0, t.at - board.timeMs) * 1e6, () => board.typeConsole(`${t.text}\r`));
if (opts.gdb !== null) {
  let gdb;
  try {
    gdb = await serveGdb(board, { port: opts.gdb, untilMs: opts.ms, log: (m) => ownLine(`gdb: ${m}`) });
  } catch (err) {
    console.error(`gdb: cannot listen on 127.0.0.1:${opts.gdb}: ${err.message}`);
    process.exit(1);
  }
  // ./clock runs a copy of the image; gdb reads the symbols of the build's.
  ownLine(`gdb: the core is halted at its first instruction; connect with\n` +
    `  gdb-multiarch ${process.env.CLOCK_IMAGE_NAME || image} -ex 'target remote 127.0.0.1:${gdb.port}'`);
  await gdb.disconnected;
  await gdb.close();
} else {
  board.runUntil(() => { progress.tick(board.timeMs); return false; }, opts.ms);
}
progress.done();
const hostS = Number(process.hrtime.bigint() - started) / 1e9;

if (!atLineStart) process.stdout.write('\n');
if (opts.png) board.writePng(opts.png);
if (opts.i2cLog) console.log(board.i2c.format());
if (opts.usb) process.stdout.write(`--- USB CDC console received:\n${board.usbConsole}${board.usbConsole.endsWith('\n') ? '' : '\n'}`);

const emuS = board.timeUs / 1e6;
const lines = [
  `--- emulated ${(emuS * 1000).toFixed(1)} ms in ${hostS.toFixed(2)} s host time ` +
    `(${(emuS / hostS).toFixed(3)} emulated s per host s)`,
  `--- cycles ${Math.round(board.cycles)} (executed ${board.activeCycles}), ` +
    `${(board.cycles / hostS / 1e6).toFixed(1)} emulated MHz, executing at ${(board.activeCycles / hostS / 1e6).toFixed(1)} MHz`,
  `--- instructions ${board.instructions} (${(board.instructions / hostS / 1e6).toFixed(1)} M per host s), ` +
    (board.translator ? `${((board.translatedInstructions / Math.max(1, board.instructions)) * 100).toFixed(1)} % ` +
      `in ${board.translator.stats.blocks} translated blocks` +
      (board.translator.stats.offReason ? ` (translation off after ${board.translator.stats.offReason})` : '') +
      (board.repeatedInstructions ? `, ${((board.repeatedInstructions / board.instructions) * 100).toFixed(1)} % advanced as repeated interrupt deliveries` : '')
      : 'all interpreted (--no-translate)'),
  `--- clk_sys ${board.clkSys / 1e6} MHz, clk_peri ${board.clkPeri / 1e6} MHz, SPI ${board.spiHz / 1e6} MHz`,
  `--- panels: ${board.panels.map((p) => `${p.index}:${p.ramWrites}fr`).join(' ')}; ` +
    `I2C transactions ${board.i2c.transactions().length}, overlaps ${board.i2c.violations.length}`,
  `--- flash: ${board.ssi.describe()}; XIP cache hit rate ${(board.xip.hitRate * 100).toFixed(3)} %, ` +
    `${board.xip.misses} misses, ${((board.stallCycles / board.clkSys) * 1000).toFixed(2)} ms of stalls at clk_sys`,
];
if (board.halted) lines.push(`--- halted: ${JSON.stringify(board.halted)}`);
if (board.spiStats.glitches.length) lines.push(`--- SPI select/DC changed mid-byte ${board.spiStats.glitches.length} times`);
if (board.spiStats.formatFaults.length) lines.push(`--- SPI frame format changed with the port enabled ${board.spiStats.formatFaults.length} times`);
for (const v of board.i2c.violations.slice(0, 5)) lines.push(`--- I2C overlap at ${v.timeUs.toFixed(1)} us: ${v.text}`);
const panelWarnings = board.panels.flatMap((p) => p.warnings.map((w) => `panel ${p.index}: ${w.text}`));
if (panelWarnings.length) lines.push(`--- panel timing: ${panelWarnings.length} commands sooner than the ST7789 allows, e.g. ${panelWarnings[0]}`);
if (board.resetFaults.length) lines.push(`--- blocks used while held in reset: ${[...new Set(board.resetFaults.map((f) => f.block))].join(', ')}`);
if (board.clockFaults.length) lines.push(`--- ${board.clockFaults[0].text} (${board.clockFaults.length} times)`);
if (board.i2c.warnings.length) lines.push(`--- I2C: ${board.i2c.warnings[0].text}`);
if (board.emulatorWarnings.length) lines.push(`--- emulator: ${board.emulatorWarnings.length} warnings, first: ${board.emulatorWarnings[0]}`);
if (opts.png) lines.push(`--- wrote ${opts.png} (panels 5..0 from left to right)`);
console.log(lines.join('\n'));
