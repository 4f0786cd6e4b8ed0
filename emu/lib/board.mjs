// The desk clock board around an emulated RP2040. `bootClock` loads an
// image, boots it the way the boot ROM would and returns a Board whose
// emulated time only moves when a test runs it (chip/run-loop.mjs).
//
// What is wired to what:
// - SPI1 (SCK GPIO 10, MOSI GPIO 11) to six ST7789 panels (st7789.mjs); the
//   panel-select code on GPIO 2/3/4, D/C on GPIO 8, the panels' reset on
//   GPIO 12, the backlight on GPIO 13 (PWM slice 6 B). The panels take 8 bits
//   at a time, MSB first, in mode 0 or 3: a 16-bit frame reaches them as two
//   bytes, high byte first; frames reach them only with SPI1 enabled and
//   GPIO 10/11 in the SPI function;
// - I2C1 (SDA GPIO 6, SCL GPIO 7, pull-ups on the board) to a DS3231 and a
//   BME280, at line level (i2c-bus.mjs);
// - UART0's TX (GPIO 0) is the console, its RX (GPIO 1) the terminal's
//   typing; the USB port, with option `usb`, to a USB host (devices/usb-host.mjs);
// - three keys on GPIO 15/16/17 drive their pin high when pressed, bouncing
//   at press and at release (devices/keys.mjs); the pads' pull-downs take
//   them low when let go;
// - a 2 MB QSPI flash behind the SSI (devices/qspi-flash.mjs).
//
// Where rp2040js differs from the chip, a module of chip/ makes it behave
// like the chip, each saying how in its head comment: pad reset values and
// levels (pad-levels.mjs), timer alarms (timer-alarms.mjs), WFI and the
// wake test (wfi.mjs), reset gating (resets.mjs), exception cost
// (exception-cost.mjs), the NVIC's latch (nvic-latch.mjs), the PL022's frame
// pacing and format (pl022.mjs), DMA (dma.mjs) and sleeping while it feeds
// SPI1 (dma-stream.mjs), the I2C controller (i2c-controller.mjs,
// i2c-master-lines.mjs), UART0's transmitter (uart-tx.mjs) and receiver
// (uart-rx.mjs), the USB controller (usbctrl.mjs), flash reads through the
// XIP cache and the SSI (xip-cache.mjs, ssi.mjs), CHIP_ID (chip-id.mjs), the
// ring-oscillator start (rosc-start.mjs), deliberate preemption
// (preempt.mjs), and the run loop with its block translator (run-loop.mjs,
// translator.mjs) and the deliveries of an interrupt taken back to back
// advanced many at a time (irq-repeat.mjs, with thumb-effects.mjs).
import { RP2040 } from 'rp2040js';
import { loadImage, bootFromFlash, BootError, BOOT2_SRAM } from './loader.mjs';
import { QspiFlash } from './devices/qspi-flash.mjs';
import { Ssi } from './chip/ssi.mjs';
import { XipCache, installXip } from './chip/xip-cache.mjs';
import { ST7789Panel, VISIBLE_WIDTH, VISIBLE_HEIGHT } from './st7789.mjs';
import { DS3231 } from './ds3231.mjs';
import { BME280 } from './bme280.mjs';
import { I2CBus } from './i2c-bus.mjs';
import { paceFrames, watchFrameFormat } from './chip/pl022.mjs';
import { installUsbDevice } from './chip/usbctrl.mjs';
import { installChipRevision } from './chip/chip-id.mjs';
import { startOnRingOscillator } from './chip/rosc-start.mjs';
import { UsbHost } from './devices/usb-host.mjs';
import { Keys } from './devices/keys.mjs';
import { rgb565ToRgb888 } from './rgb565.mjs';
// Writing a file: node only (`#host` maps to a stub in a browser).
import { writePngFile } from '#host';
import { installDma } from './chip/dma.mjs';
import { latchInterrupts } from './chip/nvic-latch.mjs';
import { installUartReceiver } from './chip/uart-rx.mjs';
import { SpiDmaStream } from './chip/dma-stream.mjs';
import { Translator } from './chip/translator.mjs';
import { IrqRepeat } from './chip/irq-repeat.mjs';
import { installPadLevels } from './chip/pad-levels.mjs';
import { fixTimerAlarms } from './chip/timer-alarms.mjs';
import { fixWfi, wakeReason } from './chip/wfi.mjs';
import { modelResets } from './chip/resets.mjs';
import { chargeExceptions, EXCEPTION_CYCLES } from './chip/exception-cost.mjs';
import { installUartTransmitter } from './chip/uart-tx.mjs';
import { runTo } from './chip/run-loop.mjs';
import { installFastIrq } from './chip/fast-irq.mjs';

export const PINS = Object.freeze({
  UART_TX: 0, UART_RX: 1, SEL0: 2, SEL1: 3, SEL2: 4, SDA: 6, SCL: 7, DC: 8,
  SCK: 10, MOSI: 11, RST: 12, BL: 13, PWM2: 14, KEY_LEFT: 15, KEY_RIGHT: 16, KEY_MODE: 17, SPARE: 18,
});
export const KEYS = Object.freeze({ left: 15, right: 16, mode: 17 });

const FUNC_NAMES = { 1: 'spi', 2: 'uart', 3: 'i2c', 4: 'pwm', 5: 'sio', 6: 'pio0', 7: 'pio1', 8: 'clock', 9: 'usb', 31: 'null' };
const FLASH_BYTES = 2 * 1024 * 1024; // W25Q16-size part, as the linker script's FLASH region
// How long `holdKey` runs on after a release has settled, for the firmware to
// take it: the firmware waits 10 ms of open contact before it judges one.
const RELEASE_SETTLE_MS = 15;

// rp2040js reports what it cannot do through its logger. Warnings are kept;
// an error (an unaligned word access, a HardFault on the chip) stops the board.
class CollectingLogger {
  constructor(onError) { this.warnings = []; this.errors = []; this.max = 1000; this.onError = onError; }
  push(list, component, message) { if (list.length < this.max) list.push(`[${component}] ${message}`); }
  debug() {}
  info() {}
  warn(c, m) { this.push(this.warnings, c, m); }
  error(c, m) { this.push(this.errors, c, m); this.onError(`[${c}] ${m}`); }
}

export class Board {
  constructor(opts = {}) {
    const {
      image, ds3231 = {}, bme280 = {}, panelFill = 'noise',
      echo = null, maxConsole = 4 * 1024 * 1024,
    } = opts;
    if (!image) throw new Error('bootClock: no image given');
    this.options = opts;
    const rp = new RP2040();
    this.rp2040 = rp;
    this.logger = new CollectingLogger((text) => {
      if (!this.halted) this.halted = { reason: 'fault', text, pc: rp.core.PC, timeUs: this.timeUs };
      this.stopFlag = true;
    });
    rp.logger = this.logger;
    this.image = loadImage(rp, image);

    // A change of a pad's level is worth a look by waiting predicates.
    this.pads = installPadLevels(rp, { onChange: () => { this.stopFlag = true; } });

    this.activeCycles = 0;
    this.sleepCycles = 0;
    this.nsPerCycle = 1e9 / rp.clkSys;
    rp.addClockListener((hz) => { this.nsPerCycle = 1e9 / hz; });
    // clk_sys on the ring oscillator, as the boot ROM hands over;
    // `ringOscillator: false` starts at rp2040js's 125 MHz instead (for
    // programs placed before the image sets up its clocks).
    if (opts.ringOscillator ?? true) startOnRingOscillator(rp);
    this.stopFlag = false;
    this.halted = null;
    // A deliberate preemption of thread code (chip/preempt.mjs), when armed.
    this.preempt = null;
    rp.onBreak = (code) => { this.halted = { reason: 'bkpt', code, pc: rp.core.PC, timeUs: this.timeUs }; this.stopFlag = true; };

    this.nowUs = () => rp.clock.nanos / 1000;
    this.timers = {
      schedule: (ns, fn) => { const a = rp.clock.createAlarm(fn); a.schedule(ns); return a; },
      cancel: (a) => a.cancel(),
    };

    // The three keys, bouncing as real contacts do unless `keys.bounce` is false.
    this.keys = new Keys({
      drive: (gpio, level) => this.setInput(gpio, level), timers: this.timers, nowMs: () => this.timeMs,
      seed: opts.keys?.seed ?? 1, bounce: opts.keys?.bounce ?? true,
    });

    // I2C1: DS3231 and BME280
    this.i2c = new I2CBus(rp, rp.i2c[1], {
      sdaPin: PINS.SDA, sclPin: PINS.SCL, nowUs: this.nowUs, timer: this.timers,
      padInput: (pin, low) => this.setInput(pin, !low), // the lines' pull-ups are on the board
    });
    this.ds3231 = this.i2c.attach(new DS3231({ nowNanos: () => rp.clock.nanos, ...ds3231 }));
    this.bme280 = this.i2c.attach(new BME280({ nowNanos: () => rp.clock.nanos, timer: this.timers, ...bme280 }));
    this.i2c.onEvent((e) => { if (e.type === 'stop') this.stopFlag = true; });

    // Panels on SPI1
    this.panels = [];
    for (let i = 0; i < 6; i++) this.panels.push(new ST7789Panel(i, { now: this.nowUs, powerOnFill: panelFill }));
    this.spiListeners = new Set();
    this.clockFaults = [];
    this.spiStats = { bytes: 0, frames: 0, delivered: 0, deliveredFrames: 0, dropped: 0, unselected: 0, glitches: [], formatFaults: [] };
    this.bulkSleep = opts.bulkSleep ?? true;
    this.installSpi();
    installDma(rp);
    rp.gpio[PINS.RST].addListener(() => this.updateReset());

    // Console on UART0
    this.consoleText = '';
    this.queuedText = '';
    this.maxConsole = maxConsole;
    this.lines = [];
    this.partialLine = '';
    this.lineListeners = new Set();
    this.uartStats = { bytes: 0, dropped: 0 };
    this.echo = echo;
    this.installUart();
    this.uartRx = installUartReceiver(rp, { schedule: this.timers.schedule, idleLevel: () => this.padLevel(PINS.UART_RX) });

    this.chipRevision = installChipRevision(rp, opts.chipRevision ?? 2);
    this.usb = null;
    if (opts.usb) this.installUsb(opts.usb === true ? {} : opts.usb);

    // Same results, less host time; `fastIrq: false` keeps rp2040js's own paths.
    if (opts.fastIrq ?? true) installFastIrq(rp, { sramHooks: () => this.xip?.sramHooks ?? null });
    fixTimerAlarms(rp);
    this.nvicLatch = latchInterrupts(rp);
    fixWfi(rp);
    this.resets = modelResets(rp, opts.resets ?? true);
    this.exceptionCycles = opts.exceptionCycles ?? EXCEPTION_CYCLES;
    this.extraCycles = 0;
    chargeExceptions(rp, this, this.exceptionCycles);
    this.installFlash(opts.flash ?? {});

    this.bootCheck = bootFromFlash(rp);
    this.interpretedInstructions = 0;
    this.translatedInstructions = 0;
    this.repeatedInstructions = 0; // advanced by chip/irq-repeat.mjs, not executed
    this.translator = null;
    this.runBootBlock();
    // Hot flash code as JavaScript (chip/translator.mjs); `translate: false`
    // leaves every instruction to rp2040js's interpreter, with the same results.
    const translate = opts.translate ?? true;
    if (translate) this.translator = new Translator(this, translate === true ? {} : translate);
    // An interrupt taken back to back (a held key's) advanced many deliveries
    // at a time, with the same results (chip/irq-repeat.mjs); `repeat: false`
    // executes every delivery.
    if (this.translator && (opts.repeat ?? true)) this.translator.repeat = new IrqRepeat(this);
  }

  /**
   * The board's QSPI flash behind the SSI and the XIP cache: every flash read
   * comes over the modelled wire, and a cache miss stalls the core for the
   * transfer (added to the instruction that missed).
   */
  installFlash({ qe = false, statusWriteMs = 10, sizeBytes = FLASH_BYTES, chargeStalls = true, qeWrite = 'both' } = {}) {
    const rp = this.rp2040;
    const nowNanos = () => rp.clock.nanos;
    this.flash = new QspiFlash({ contents: rp.flash, size: sizeBytes, qe, nowNanos, statusWriteNs: statusWriteMs * 1e6, qeWrite });
    this.ssi = new Ssi({ flash: this.flash, nowNanos, clkSys: () => rp.clkSys });
    this.xip = new XipCache({
      ssi: this.ssi, contents: rp.flash, flashMask: sizeBytes - 1,
      onStall: (cycles) => {
        this.stallCycles += cycles;
        if (chargeStalls) this.extraCycles += cycles;
      },
      onMismatch: (m) => {
        const text = `flash read-back failed at 0x${m.address.toString(16)}: the wire gave ` +
          `0x${m.got.toString(16).padStart(8, '0')}, the flash holds 0x${m.expected.toString(16).padStart(8, '0')} ` +
          `(${m.note}; SSI: ${m.setup})` +
          (this.flash.noteLog.length ? `; the flash had ignored: ${this.flash.noteLog.slice(0, 3).join('; ')}` : '');
        if (!this.halted) this.halted = { reason: 'flash', text, pc: rp.core.PC, timeUs: this.timeUs };
        this.stopFlag = true;
      },
    });
    this.stallCycles = 0;
    installXip(rp, { ssi: this.ssi, cache: this.xip });
  }

  /**
   * Runs the second-stage boot until it hands over to the image; a block
   * that leaves the flash unreadable, or never hands over, is refused.
   */
  runBootBlock(maxMs = 100) {
    const core = this.rp2040.core;
    const inBlock = () => core.PC >= BOOT2_SRAM && core.PC < BOOT2_SRAM + 256;
    const limit = this.rp2040.clock.nanos + maxMs * 1e6;
    // Stop on the image's first instruction, as a debugger attaching now expects.
    const step = core.executeInstruction;
    core.executeInstruction = () => {
      const cycles = step.call(core);
      if (!inBlock()) this.stopFlag = true;
      return cycles;
    };
    try {
      this.runTo(limit, () => !inBlock());
    } finally {
      // Put back by assignment: deleting a property would leave the core
      // object in V8's slow dictionary mode for the rest of the run.
      core.executeInstruction = step;
    }
    if (this.halted) throw new BootError(`the boot block did not boot: ${this.halted.text ?? JSON.stringify(this.halted)}`);
    if (inBlock()) throw new BootError(`the boot block did not hand over to the image within ${maxMs} ms (pc 0x${core.PC.toString(16)})`);
  }

  /** RESETS bits of the blocks still held in reset (chip/resets.mjs). */
  get resetsHeld() { return this.resets.held; }
  /** Accesses to blocks while they were held in reset: {block, offset, write, timeUs, pc}. */
  get resetFaults() { return this.resets.faults; }

  /** Would a pending interrupt wake the core from WFI (enabled, above the current priority)? */
  wakeReason() { return wakeReason(this.rp2040.core); }

  // ---------------------------------------------------------------- time
  get clkSys() { return this.rp2040.clkSys; }
  get clkPeri() { return this.rp2040.clkPeri; }
  get spiHz() { return this.rp2040.spi[1].clockFrequency; }
  /** Emulated time since boot in microseconds. */
  get timeUs() { return this.rp2040.clock.nanos / 1000; }
  get timeMs() { return this.rp2040.clock.nanos / 1e6; }
  /** Instructions the core has executed since boot (interpreted plus translated). */
  get instructions() { return this.interpretedInstructions + this.translatedInstructions + this.repeatedInstructions; }
  /** clk_sys cycles since boot: executed plus slept. */
  get cycles() { return this.activeCycles + this.sleepCycles; }

  /** Runs until emulated time `untilNanos`, or until `predicate()` holds (chip/run-loop.mjs). */
  runTo(untilNanos, predicate = null) { return runTo(this, untilNanos, predicate); }

  /** Runs the board for `ms` of emulated time. */
  runMs(ms) {
    this.runTo(this.rp2040.clock.nanos + ms * 1e6);
    return this;
  }

  /** Runs until `predicate(board)` is true; false if `maxMs` passed first. */
  runUntil(predicate, maxMs) {
    return this.runTo(this.rp2040.clock.nanos + maxMs * 1e6, () => predicate(this));
  }

  /**
   * Runs until a console line matches `re`; returns the match. Throws on
   * time-out. Only lines completed after the call count, unless `since`
   * gives an earlier index into `lines` (0: the whole console).
   */
  waitForConsole(re, maxMs = 5000, { since } = {}) {
    const from = since ?? this.lines.length;
    let match = null;
    const ok = this.runUntil(() => {
      for (let i = from; i < this.lines.length && !match; i++) match = this.lines[i].text.match(re);
      return !!match;
    }, maxMs);
    if (!ok) {
      const tail = this.lines.slice(-10).map((l) => `  ${JSON.stringify(l.text)}`).join('\n');
      const halted = this.halted ? `; the board stopped: ${JSON.stringify(this.halted)}` : '';
      throw new Error(`no console line matched ${re} within ${maxMs} ms (at ${this.timeMs.toFixed(1)} ms)${halted}; last lines:\n${tail}`);
    }
    return match;
  }

  // ---------------------------------------------------------------- SPI
  pinLevel(n) {
    const p = this.rp2040.gpio[n];
    if (p.outputEnable) return p.outputValue;
    return p.rawInputValue;
  }

  /** The panel-select code on GPIO 2/3/4 and the D/C level on GPIO 8, as (dc << 3) | code. */
  panelLines() {
    const g = this.rp2040.gpio;
    if (g[2].ctrl === 5 && g[3].ctrl === 5 && g[4].ctrl === 5 && g[8].ctrl === 5) {
      // plain SIO outputs (the usual case): read the SIO registers directly
      const sio = this.rp2040.sio;
      const v = sio.gpioValue & sio.gpioOutputEnable;
      return ((v >> 2) & 7) | (((v >> 8) & 1) << 3);
    }
    return (this.pinLevel(PINS.SEL0) ? 1 : 0) | (this.pinLevel(PINS.SEL1) ? 2 : 0) |
      (this.pinLevel(PINS.SEL2) ? 4 : 0) | (this.pinLevel(PINS.DC) ? 8 : 0);
  }

  selectCode() {
    return this.panelLines() & 7;
  }

  updateReset() {
    const p = this.rp2040.gpio[PINS.RST];
    const low = p.outputEnable && !p.outputValue;
    for (const panel of this.panels) panel.setReset(low);
  }

  installSpi() {
    const rp = this.rp2040;
    const spi = rp.spi[1];
    const f = { value: 0, cr0: 0, code: 0, dc: false, cycle: 0, timeUs: 0 }; // the frame on the wire
    let lines = 0;
    watchFrameFormat(spi, (text) => {
      if (this.spiStats.formatFaults.length < 100) this.spiStats.formatFaults.push({ timeUs: this.timeUs, text });
    });
    const pacer = paceFrames(rp, spi, {
      onStart: (value) => {
        if (!this.periRunning()) this.clockFault('SPI1 byte sent with clk_peri stopped');
        lines = this.panelLines();
        // The shift register takes the frame in the format of this moment.
        f.value = value; f.cr0 = spi.control0; f.code = lines & 7; f.dc = lines >= 8;
        if (this.spiListeners.size) { f.cycle = this.cycles; f.timeUs = this.timeUs; }
      },
      onEnd: () => {
        const now = this.panelLines();
        if (now !== lines && this.spiStats.glitches.length < 100) {
          this.spiStats.glitches.push({ timeUs: this.timeUs, text: `select ${lines & 7}->${now & 7}, D/C ${lines >> 3}->${now >> 3} while byte 0x${f.value.toString(16)} was on the bus` });
        }
        this.deliver(f);
      },
    });
    // Pixel data raises no board event (a command stops the loop for the
    // predicates): only then may the stream go on beside an awake core.
    this.stream = this.bulkSleep ? new SpiDmaStream({ rp, spiIndex: 1, pacer, host: this, quiet: () => this.panelLines() >= 8 }) : null;
  }

  /** Is clk_peri running (enabled, not killed)? UART and SPI stop without it on the chip. */
  periRunning() {
    const ctrl = this.rp2040.clocks.periCtrl;
    return (ctrl & (1 << 11)) !== 0 && (ctrl & (1 << 10)) === 0;
  }

  clockFault(text) {
    if (this.clockFaults.length < 100) this.clockFaults.push({ timeUs: this.timeUs, text, pc: this.rp2040.core.PC });
  }

  deliver(f) {
    const rp = this.rp2040;
    const spi = rp.spi[1];
    const g = rp.gpio;
    // The panels take 8 bits at a time, MSB first, sampled on the rising
    // edge: Motorola format in mode 0 or 3 (SPO equal to SPH). A 16-bit frame
    // is two such bytes back to back, its high byte first.
    // (SSPCR0 read bit by bit: this runs for every frame on the bus.)
    const cr0 = f.cr0;
    const dss = cr0 & 0x3f;
    const count = dss === 0x0f ? 2 : 1;
    this.spiStats.frames++;
    this.spiStats.bytes += count;
    const wired = spi.enabled && g[PINS.SCK].functionSelect === 1 && g[PINS.MOSI].functionSelect === 1 &&
      (dss === 0x07 || dss === 0x0f) && ((cr0 >> 6) & 1) === ((cr0 >> 7) & 1);
    if (!wired) this.spiStats.dropped += count;
    else if (f.code > 5) this.spiStats.unselected += count;
    else {
      this.spiStats.delivered += count;
      this.spiStats.deliveredFrames++;
      const panel = this.panels[f.code];
      if (count === 2) panel.receive(f.value >> 8, f.dc);
      panel.receive(f.value & 0xff, f.dc);
      if (!f.dc) this.stopFlag = true; // commands are worth a look by waiting predicates
    }
    if (this.spiListeners.size) {
      const panel = wired && f.code <= 5 ? f.code : null;
      for (let i = count - 1; i >= 0; i--) {
        const ev = { byte: (f.value >> (8 * i)) & 0xff, frameStart: i === count - 1, panel, code: f.code, dc: f.dc,
          cycle: f.cycle, timeUs: f.timeUs, endCycle: this.cycles, endUs: this.timeUs };
        for (const fn of this.spiListeners) fn(ev);
      }
    }
  }

  /**
   * Calls `fn({byte, frameStart, panel, code, dc, cycle, timeUs, endCycle,
   * endUs})` for every byte SPI1 shifts out, in wire order: `frameStart`
   * is true for the first byte of its frame (a 16-bit frame carries two),
   * `panel` is the panel that took it (null for codes 6/7 or a bus that is
   * not wired up), `cycle`/`timeUs` when its frame started,
   * `endCycle`/`endUs` when its frame completed. Returns an unsubscribe function.
   */
  onSpiByte(fn) {
    this.spiListeners.add(fn);
    return () => this.spiListeners.delete(fn);
  }

  // ---------------------------------------------------------------- UART
  installUart() {
    installUartTransmitter(this.rp2040, {
      uartIndex: 0, txPin: PINS.UART_TX,
      onWrite: () => {
        this.uartStats.bytes++;
        if (!this.periRunning()) this.clockFault('UART0 byte written with clk_peri stopped');
      },
      onQueued: (b) => {
        this.queuedText += String.fromCharCode(b);
        if (b === 0x0a) this.stopFlag = true;
      },
      onSent: (b) => this.consoleByte(b),
      onDropped: () => { this.uartStats.dropped++; },
    });
  }

  consoleByte(b) {
    const ch = String.fromCharCode(b);
    if (this.consoleText.length < this.maxConsole) this.consoleText += ch;
    if (this.echo) this.echo(ch);
    if (b === 0x0a) {
      const text = this.partialLine.replace(/\r+$/, '');
      this.partialLine = '';
      const line = { text, timeUs: this.timeUs };
      this.lines.push(line);
      for (const fn of this.lineListeners) fn(line);
      this.stopFlag = true;
    } else {
      this.partialLine += ch;
    }
  }

  /**
   * Types on the console: the bytes of `text` (a string, one byte a
   * character, or bytes) go onto UART0's RX line at the UART's rate, or with
   * `{usb: true}` from the USB host's terminal. Nothing is added: give the
   * line end.
   */
  typeConsole(text, { usb = false } = {}) {
    const bytes = typeof text === 'string' ? Array.from(text, (c) => c.charCodeAt(0) & 0xff) : Array.from(text);
    if (!usb) this.uartRx.send(bytes);
    else if (this.usb) this.usb.send(bytes);
    else throw new Error('typeConsole: no USB host attached (option usb)');
  }

  /**
   * The board loses its power for `offMs` and starts again: a new board with
   * the same options, whose clock chip went on on its backup cell (the
   * chip's registers as they were at the cut). `opts` change options of the
   * new board.
   */
  powerCut({ offMs = 0, ...opts } = {}) {
    const ds3231 = { ...this.options.ds3231, ...opts.ds3231, time: undefined, status: undefined,
      battery: this.ds3231.battery(), offMs };
    return new Board({ ...this.options, ...opts, ds3231 });
  }

  /** Everything UART0 has sent, as a string. */
  get console() { return this.consoleText; }
  /** Everything the firmware has written to UART0, including bytes still in the FIFO. */
  get consoleQueued() { return this.queuedText; }

  /** Calls `fn({text, timeUs})` for each complete console line (line end and trailing CRs removed). */
  onConsoleLine(fn) {
    this.lineListeners.add(fn);
    return () => this.lineListeners.delete(fn);
  }

  // ---------------------------------------------------------------- USB
  /**
   * A USB host on the board's USB port (devices/usb-host.mjs) against the
   * controller as the chip has it (chip/usbctrl.mjs): it enumerates the
   * device once the firmware connects its pull-up, and opens the port as a
   * terminal would (DTR and RTS unless `dtr: false`). `connectAtMs`: the
   * cable goes in at that emulated time instead of at power-on. Other
   * options go to the host (`windows`, `abandonOnClose`, `lineCoding`, ...);
   * `irqLatencyUs` holds back the USB interrupt (see chip/usbctrl.mjs).
   */
  installUsb({ connectAtMs = 0, dtr = true, irqLatencyUs = 0, ...hostOpts } = {}) {
    const port = installUsbDevice(this.rp2040, {
      irqLatencyUs, revision: this.chipRevision, nowUs: this.nowUs, schedule: (ns, fn) => this.timers.schedule(ns, fn),
    });
    const host = new UsbHost(port, {
      schedule: (ns, fn) => this.timers.schedule(ns, fn), nowUs: this.nowUs,
      controlLines: dtr ? 3 : 0, ...hostOpts,
    });
    const usb = {
      host, port, text: '', lines: [], packets: host.packets, partial: '',
      get configuredUs() { return host.configuredUs; },
      get connectedUs() { return host.connectedUs; },
      setControlLines: (value) => host.setControlLines(value),
      send: (bytes) => host.send(bytes),
    };
    this.usb = usb;
    host.onConfigured = () => { this.stopFlag = true; };
    host.onData = (buffer) => {
      for (const b of buffer) {
        const ch = String.fromCharCode(b);
        if (usb.text.length < this.maxConsole) usb.text += ch;
        if (b === 0x0a) {
          usb.lines.push({ text: usb.partial.replace(/\r+$/, ''), timeUs: this.timeUs });
          usb.partial = '';
          this.stopFlag = true;
        } else {
          usb.partial += ch;
        }
      }
    };
    if (connectAtMs > 0) this.timers.schedule(connectAtMs * 1e6, () => host.attach());
    else host.attach();
  }

  /** Everything the USB host received on the CDC data endpoint, as a string ('' without `usb`). */
  get usbConsole() { return this.usb ? this.usb.text : ''; }
  /** The lines the USB host received, as `lines` for UART0. */
  get usbLines() { return this.usb ? this.usb.lines : []; }

  // ---------------------------------------------------------------- GPIO, PWM
  /** What a pin is doing: level, function, direction and pad settings. */
  gpio(n) {
    const p = this.rp2040.gpio[n];
    const fn = p.functionSelect;
    const pullUp = p.pullupEnabled, pullDown = p.pulldownEnabled;
    const output = p.outputEnable;
    const level = this.padLevel(n);
    return {
      pin: n, level, high: !!level, function: fn, functionName: FUNC_NAMES[fn] || `func${fn}`,
      output, input: p.inputValue, inputEnable: p.inputEnable, pullUp, pullDown, pad: p.padValue,
    };
  }

  /** A PWM slice's registers: {top, cc, ccA, ccB, div, divInt, divFrac, csr, enabled, counter}. */
  pwm(slice) {
    const ch = this.rp2040.pwm.channels[slice];
    return {
      top: ch.top, cc: ch.cc >>> 0, ccA: ch.cc & 0xffff, ccB: ch.cc >>> 16,
      div: ch.div, divInt: (ch.div >> 4) & 0xff, divFrac: ch.div & 0xf,
      csr: ch.csr, enabled: (ch.csr & 1) === 1, counter: ch.timer.counter,
    };
  }

  /** Backlight duty (0..1) from slice 6 channel B, 0 when the pin is not in the PWM function. */
  get backlight() {
    if (this.rp2040.gpio[PINS.BL].functionSelect !== 4) return this.gpio(PINS.BL).level ? 1 : 0;
    const s = this.pwm(6);
    return s.enabled ? Math.min(1, s.ccB / (s.top + 1)) : 0;
  }

  /**
   * Records every change of a pin's level from now on: returns an array that
   * fills with {timeUs, level} entries (level: true = high).
   */
  watchPin(n) {
    const changes = [];
    let last = this.gpio(n).level;
    this.rp2040.gpio[n].addListener(() => {
      const level = this.gpio(n).level;
      if (level !== last) { last = level; changes.push({ timeUs: this.timeUs, level }); }
    });
    return changes;
  }

  // ---------------------------------------------------------------- keys
  /** The level a pad's input sees (chip/pad-levels.mjs). */
  padLevel(n) { return this.pads.level(n); }

  /** Drives a pin from outside (true high, false low, null let go). */
  setInput(gpio, high) { this.pads.drive(gpio, high); }

  /**
   * Key down: the key drives its pin high, after the contact's bounce
   * (devices/keys.mjs). `opts`: {pattern: [ms, ...]} to choose the bounce,
   * {bounce: false} for a clean edge.
   */
  press(gpio, opts) { this.keys.press(gpio, opts); return this; }
  /** Key up: the key lets go of the pin, which its pull-down takes low; it bounces too. */
  release(gpio, opts) { this.keys.release(gpio, opts); return this; }

  /**
   * Holds a key for `ms` of emulated time (the board runs meanwhile), then
   * releases it and runs on until the contact has settled and `settleMs`
   * more (default RELEASE_SETTLE_MS) so that the firmware has taken the
   * release before this returns. `press`, `release`: options of each edge.
   */
  holdKey(gpio, ms, { settleMs = RELEASE_SETTLE_MS, press, release } = {}) {
    this.press(gpio, press);
    this.runMs(ms);
    this.release(gpio, release);
    const ms2 = this.keys.settlingMs(gpio) + settleMs;
    if (ms2 > 0) this.runMs(ms2);
    return this;
  }

  /** How long to run after a release for its contact to settle and the firmware to judge it (ms). */
  releaseSettleMs(gpio) { return this.keys.settlingMs(gpio) + RELEASE_SETTLE_MS; }

  /** Schedules a press `atMs` from now, released `holdMs` later, without running the board. */
  scheduleKey(gpio, atMs, holdMs, { press, release } = {}) {
    this.timers.schedule(atMs * 1e6, () => {
      this.press(gpio, press);
      this.timers.schedule(holdMs * 1e6, () => this.release(gpio, release));
    });
  }

  // ---------------------------------------------------------------- pictures
  /**
   * The six panels side by side as 8-bit RGB, panel 5 leftmost so that the
   * row reads like the clock (hh mm ss from left to right).
   * `backlight: true` dims the picture by the backlight duty.
   */
  renderRgb({ gap = 8, scale = 1, backlight = false } = {}) {
    const W = VISIBLE_WIDTH * scale, H = VISIBLE_HEIGHT * scale;
    const width = 6 * W + 7 * gap, height = H + 2 * gap;
    const rgb = new Uint8Array(width * height * 3);
    for (let i = 0; i < rgb.length; i += 3) { rgb[i] = 0x30; rgb[i + 1] = 0x30; rgb[i + 2] = 0x30; }
    const dim = backlight ? this.backlight : 1;
    for (let slot = 0; slot < 6; slot++) {
      const panel = this.panels[5 - slot];
      const x0 = gap + slot * (W + gap);
      for (let y = 0; y < VISIBLE_HEIGHT; y++) {
        for (let x = 0; x < VISIBLE_WIDTH; x++) {
          const [r, g, b] = rgb565ToRgb888(panel.shownRgb565(x, y));
          for (let dy = 0; dy < scale; dy++) {
            let o = ((gap + y * scale + dy) * width + x0 + x * scale) * 3;
            for (let dx = 0; dx < scale; dx++, o += 3) {
              rgb[o] = r * dim; rgb[o + 1] = g * dim; rgb[o + 2] = b * dim;
            }
          }
        }
      }
    }
    return { width, height, rgb };
  }

  /** Writes the six panels, as a person sees them, to a PNG file. */
  writePng(path, opts = {}) {
    const { width, height, rgb } = this.renderRgb(opts);
    writePngFile(path, width, height, rgb);
    return path;
  }

  // ---------------------------------------------------------------- diagnostics
  /** Warnings rp2040js logged (unmapped accesses, unknown instructions, ...). */
  get emulatorWarnings() { return this.logger.warnings; }

  summary() {
    return {
      timeMs: this.timeMs, cycles: Math.round(this.cycles), activeCycles: this.activeCycles,
      clkSys: this.clkSys, clkPeri: this.clkPeri, spiHz: this.spiHz,
      consoleLines: this.lines.length, spi: { ...this.spiStats, glitches: this.spiStats.glitches.length, formatFaults: this.spiStats.formatFaults.length },
      i2cEvents: this.i2c.log.length, i2cViolations: this.i2c.violations.length,
    };
  }
}

/**
 * Boots the clock firmware on a fresh emulated board.
 * @param {object} opts
 * @param {string|Buffer} opts.image ELF, UF2 or raw flash image (path or contents)
 * @param {object} [opts.ds3231] {absent, time, status, battery, offMs, temperatureC} (see ds3231.mjs)
 * @param {object} [opts.bme280] {absent, chipId, version, calib, adc, startMeasured}
 * @param {'noise'|number} [opts.panelFill='noise'] panel memory at power-on
 * @param {(ch:string)=>void} [opts.echo] receives console characters as they are sent
 * @param {number} [opts.exceptionCycles=15] cycles charged for each exception entry and each return
 * @param {boolean} [opts.resets=true] blocks start held in reset until the firmware releases them
 * @param {object} [opts.keys] {bounce: true (default) or false for clean edges, seed}
 * @param {boolean|object} [opts.usb] attach a USB CDC host: true, or {connectAtMs, dtr}
 * @param {boolean|object} [opts.translate=true] run hot flash code as translated blocks (same results,
 *   faster); false: the interpreter alone; {threshold, maxLength}: tuning
 * @param {boolean} [opts.fastIrq=true] faster exception entry/return, interrupt scan and peripheral
 *   look-up (same results); false: rp2040js's own paths
 */
export function bootClock(opts) {
  return new Board(opts);
}
