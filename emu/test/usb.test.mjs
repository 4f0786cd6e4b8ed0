// End to end: the console over USB CDC serial. A host on the USB port
// enumerates the clock and opens the port; it gets the same console text as
// UART0, including the lines printed before it was there. One boot per
// scenario.
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, frameFloorUs, MODE0_FRAME_GAP_SCK } from '../lib/index.mjs';
import { watchClockReads, runOnePage, lastDisplayOnUs } from './clock-glyphs.mjs';
import { CONTROL_BEHAVIOURS, TOGGLE_BEHAVIOURS, sweepControl, runTogglePoint, latencies } from './usb-behaviours.mjs';

const STARTUP = [/^DEV_Module_Init OK \r\n/, /BME280 VERSION = \d+/, /humidity:[\d.]+, pressure:[\d.]+,temperature:[\d.]+, altitude:[\d.]+\r\n/];
const READING = STARTUP[2];

// Runs until UART0 has sent the start-up reading line.
function runToReading(board) {
  assert.ok(board.runUntil((b) => READING.test(b.console), 3000), `no start-up reading on UART0: ${JSON.stringify(board.console)}`);
}

/** Every control transfer ended as it should, no packet came with the wrong toggle, and the firmware never stored into a buffer the controller was using. */
function assertCleanHost(host, port = null) {
  assert.deepEqual(host.errors, [], 'control transfers');
  assert.equal(host.toggleErrors, 0, 'data toggles');
  if (port) {
    assert.deepEqual(port.races.slice(0, 3), [], 'stores into buffers in use');
    assert.deepEqual(port.lateArms.slice(0, 3), [], 'bulk IN armed late in a frame (RP2040-E15)');
  }
}

function assertStartupText(text, where) {
  let at = 0;
  for (const re of STARTUP) {
    const m = text.slice(at).match(re);
    assert.ok(m, `${where}: ${re} missing after ${JSON.stringify(text.slice(0, at))}`);
    at += m.index + m[0].length;
  }
}

describe('USB host attached at power-on', () => {
  let board, reads;

  before(() => {
    board = bootClock({ image: findImage(), usb: true });
    reads = watchClockReads(board);
    runToReading(board);
  });

  it('enumerates and opens the port a few milliseconds after the host\'s attach wait and bus reset', () => {
    assert.equal(board.halted, null);
    assert.ok(board.usb.configuredUs !== null, 'the host never configured the device');
    // 100 ms attach debounce, reset and recovery twice (10 + 10 ms each,
    // around the first GET_DESCRIPTOR), then the transfers
    const tookUs = board.usb.configuredUs - board.usb.connectedUs;
    assert.ok(tookUs > 140e3 && tookUs < 150e3, `configured ${tookUs} us after the pull-up`);
    assertCleanHost(board.usb.host, board.usb.port);
  });

  it('reads the descriptors and strings the clock announces', () => {
    const h = board.usb.host;
    const d = h.deviceDescriptor;
    assert.deepEqual([d[7], d[8] | d[9] << 8, d[10] | d[11] << 8], [64, 0x1209, 0x0001], 'EP0 packet size, VID, PID');
    assert.equal(h.configDescriptor.length, h.configDescriptor[2] | h.configDescriptor[3] << 8);
    assert.deepEqual(h.strings, { manufacturer: 'Desk clock makers', product: 'Six-panel desk clock console' });
  });

  it('sends the start-up lines over USB as over UART0, byte for byte', () => {
    assertStartupText(board.usbConsole, 'USB');
    assertStartupText(board.console, 'UART0');
    // The UART is the slower of the two: all it sent went out on USB too.
    assert.ok(board.usbConsole.startsWith(board.console), `USB ${JSON.stringify(board.usbConsole)}\nUART ${JSON.stringify(board.console)}`);
  });

  it('keeps the first line, printed before the host came, until the port opens', () => {
    const first = board.lines[0];
    assert.match(first.text, /^DEV_Module_Init OK/);
    assert.ok(first.timeUs < board.usb.configuredUs, 'the UART line was out before the host configured the device');
    assert.ok(board.usb.packets[0].timeUs >= board.usb.configuredUs);
    assert.ok(board.usb.packets.every((p) => p.length <= 64), 'bulk packets of at most 64 bytes');
  });

  it('sends each console line in as few packets as its length needs, never a byte at a time', () => {
    const data = board.usb.packets.filter((p) => p.length > 0);
    const bytes = data.reduce((n, p) => n + p.length, 0);
    const lines = board.usbLines.length + 1;
    assert.ok(data.length <= Math.ceil(bytes / 64) + lines, `${data.length} packets for ${bytes} bytes in ${lines} lines`);
    assert.deepEqual(data.filter((p) => p.length === 1), [], 'one-byte packets');
  });

  it('leaves UART0 as it is without the host: the same text at the same times', () => {
    const plain = bootClock({ image: findImage() });
    runToReading(plain);
    const n = plain.lines.length;
    assert.ok(n >= 2);
    assert.deepEqual(board.lines.slice(0, n).map((l) => l.text), plain.lines.map((l) => l.text));
    for (let i = 0; i < n; i++) {
      const shiftUs = board.lines[i].timeUs - plain.lines[i].timeUs;
      assert.ok(Math.abs(shiftUs) < 200, `line ${i} ${shiftUs.toFixed(1)} us later with the host`);
    }
  });

  it('takes what the host sends and carries on drawing', () => {
    board.usb.send(new TextEncoder().encode('x'.repeat(200)));
    runOnePage(board, reads);
    assert.equal(board.usb.host.pendingOut, 0, 'the firmware took every byte the host sent');
    assert.equal(board.halted, null);
  });

  it('figures: one time-page pass with the host attached, against the mode-0 SPI wire time', (t) => {
    runOnePage(board, reads);
    const prevEndUs = lastDisplayOnUs(board.panels[5]);
    let bytes = 0, frames = 0;
    const off = board.onSpiByte((e) => {
      if (e.panel === null) return;
      bytes++;
      if (e.frameStart) frames++;
    });
    runOnePage(board, reads);
    off();
    const passUs = lastDisplayOnUs(board.panels[5]) - prevEndUs;
    const ratio = passUs / frameFloorUs(bytes, frames, board.spiHz, MODE0_FRAME_GAP_SCK);
    t.diagnostic(`pass ${(passUs / 1000).toFixed(2)} ms, ratio ${ratio.toFixed(3)}`);
    assert.ok(ratio < 1.1, `ratio ${ratio}`);
  });
});

describe('USB cable plugged in long after start-up', () => {
  let board;

  before(() => {
    board = bootClock({ image: findImage(), usb: { connectAtMs: 1500 } });
    runToReading(board);
  });

  it('sends nothing before the cable is in, while UART0 prints as usual', () => {
    assertStartupText(board.console, 'UART0');
    assert.equal(board.usbConsole, '');
    assert.ok(board.timeMs < 1500);
  });

  it('then enumerates and delivers the start-up lines kept meanwhile', () => {
    assert.ok(board.runUntil((b) => READING.test(b.usbConsole), 2000), `USB got ${JSON.stringify(board.usbConsole)}`);
    assert.ok(board.usb.configuredUs > 1500e3);
    assertStartupText(board.usbConsole, 'USB');
  });
});

describe('USB host that configures the device but leaves DTR low', () => {
  let board;

  before(() => {
    board = bootClock({ image: findImage(), usb: { dtr: false } });
    runToReading(board);
    board.runMs(200);
  });

  it('gets nothing on the data endpoint while no terminal has the port open', () => {
    assert.ok(board.usb.configuredUs !== null);
    assert.deepEqual(board.usb.packets, []);
    assert.equal(board.halted, null);
  });

  it('gets the start-up lines once DTR goes up', () => {
    board.usb.setControlLines(3);
    assert.ok(board.runUntil((b) => READING.test(b.usbConsole), 100), `USB got ${JSON.stringify(board.usbConsole)}`);
    assertStartupText(board.usbConsole, 'USB');
    assert.ok(board.usbConsole.startsWith(board.console.slice(0, 20)));
  });
});

// Hosts as they are: each drives endpoint 0 in its own way, and the clock
// must come through every one with its start-up lines and with the line
// coding the terminal set. Its handler must not count on answering before
// the host's next token (about 3 us behind a handshake): from flash it takes
// 2 to 33 us here, and other interrupts can hold it back. The USB interrupt
// comes 50 us late in these scenarios (see chip/usbctrl.mjs), so the host's
// tokens always find whatever the firmware left armed.
const CODING = Object.freeze({ rate: 9600, stopBits: 2, parity: 2, dataBits: 7 });
const LATE = 50;

describe('USB hosts that drive endpoint 0 in their own ways', () => {
  it('Linux and a terminal: a bus reset in the middle of the first GET_DESCRIPTOR, then SET_LINE_CODING with its data stage, and GET_LINE_CODING gives it back', () => {
    const board = bootClock({ image: findImage(), usb: { lineCoding: CODING, irqLatencyUs: LATE } });
    runToReading(board);
    assert.ok(board.runUntil((b) => READING.test(b.usbConsole) && !b.usb.host.controlBusy, 500), `USB got ${JSON.stringify(board.usbConsole)}`);
    const h = board.usb.host;
    assert.equal(h.transfers[0].status, 'abandoned', 'the first GET_DESCRIPTOR was cut off by the reset');
    assertStartupText(board.usbConsole, 'USB');
    assertCleanHost(h);
    assert.deepEqual(h.lineCoding, CODING);
  });

  it('Windows: the same reset, then 255 bytes of configuration at once and a device qualifier that must stall', () => {
    const board = bootClock({ image: findImage(), usb: { windows: true, lineCoding: CODING, irqLatencyUs: LATE } });
    runToReading(board);
    assert.ok(board.runUntil((b) => READING.test(b.usbConsole) && !b.usb.host.controlBusy, 500), `USB got ${JSON.stringify(board.usbConsole)}`);
    const h = board.usb.host;
    assert.ok(h.transfers.some((t) => t.what === 'GET_DESCRIPTOR device qualifier' && t.status === 'ok'), 'qualifier stalled');
    assert.equal(h.configDescriptor.length, 67);
    assertStartupText(board.usbConsole, 'USB');
    assertCleanHost(h);
    assert.deepEqual(h.lineCoding, CODING);
  });

  it('macOS: a control transfer abandoned before its status stage when the port closes, then the port opens again', () => {
    // Configured with the port closed, so the start-up lines wait for the
    // second opening.
    const board = bootClock({ image: findImage(), usb: { abandonOnClose: true, dtr: false, irqLatencyUs: LATE } });
    runToReading(board);
    const h = board.usb.host;
    assert.ok(board.runUntil((b) => b.usb.host.lineCoding !== null, 500), 'first opening');
    h.closePort();
    h.openPort({ controlLines: 3, lineCoding: CODING });
    assert.ok(board.runUntil((b) => READING.test(b.usbConsole) && !h.controlBusy, 500), `USB got ${JSON.stringify(board.usbConsole)}`);
    assert.ok(h.transfers.some((t) => t.status === 'abandoned'), 'a transfer was abandoned');
    assertStartupText(board.usbConsole, 'USB');
    assertCleanHost(h, board.usb.port);
    assert.deepEqual(h.lineCoding, CODING);

    // An abandoned read with SET_LINE_CODING next: its data stage comes
    // right behind the SETUP and finds the old status buffer still armed.
    const next = { rate: 4800, stopBits: 0, parity: 0, dataBits: 8 };
    h.abandonControlRead();
    h.setLineCoding(next);
    h.getLineCoding();
    assert.ok(board.runUntil(() => !h.controlBusy, 200), 'control transfers done');
    assertCleanHost(h);
    assert.deepEqual(h.lineCoding, next);
  });
});

// The same hosts and more, with the USB interrupt taken 0 to 25 us late (a
// busy handler, flash misses): every race between the host's next token and
// the handler goes one way at some point. The tests run every 1.25 us and
// a few points of the toggle restarts; bench-usb.mjs runs every 0.25 us.
describe('USB hosts with the interrupt taken late, 0 to 25 us', () => {
  const points = latencies(1.25);
  for (const b of CONTROL_BEHAVIOURS) {
    it(b.name, () => {
      const results = sweepControl(b, points);
      const bad = results.filter((r) => r.wrong).map((r) => `${r.latencyUs} us: ${r.wrong}`);
      assert.deepEqual(bad, []);
    });
  }
  for (const b of TOGGLE_BEHAVIOURS) {
    it(`${b.name}: nothing lost, nothing repeated`, () => {
      const bad = [0, 3.5, 11.25, 25].map((l) => ({ l, wrong: runTogglePoint(b, l).wrong })).filter((r) => r.wrong);
      assert.deepEqual(bad.map((r) => `${r.l} us: ${r.wrong}`), []);
    });
  }
});

// B0 and B1 chips (CHIP_ID revision 1) have no working EP_ABORT (erratum
// RP2040-E2): the firmware must see that and take buffers back without it.
describe('USB on a B1 chip', () => {
  it('enumerates, restarts a toggle with a packet armed and delivers the start-up text without the abort', () => {
    const { board, wrong } = runTogglePoint(TOGGLE_BEHAVIOURS[0], 11.25, { revision: 1 });
    assert.equal(board.chipRevision, 1);
    assert.equal(board.rp2040.usbCtrl.epAbort, 0, 'EP_ABORT left alone');
    // Stores into owned buffers are what B1 leaves unavoidable; the rest must hold.
    assert.equal(wrong.split(' | ').filter((w) => w && !/stores into buffers in use/.test(w)).join(' | '), '');
  });

  it('loses no line coding when the data stage of a new SET_LINE_CODING is in flight as the old buffer is taken back', () => {
    const bad = [];
    for (const b of [CONTROL_BEHAVIOURS[1], CONTROL_BEHAVIOURS[2]]) {
      for (const r of sweepControl(b, latencies(1.25), { revision: 1 })) {
        const w = r.wrong.split(' | ').filter((x) => x && !/stores into buffers in use/.test(x));
        if (w.length) bad.push(`${b.name}, ${r.latencyUs} us: ${w.join(' | ')}`);
      }
    }
    assert.deepEqual(bad, []);
  });
});

// Erratum RP2040-E15: a bulk IN buffer armed in the last ~200 us of a frame
// can hang the controller. Wherever the frames fall against the clock's
// start-up, no bulk IN packet is armed more than 800 us after a SOF, and
// the text still all arrives.
describe('USB bulk IN and the frames (RP2040-E15)', () => {
  it('arms no bulk IN packet late in a frame, for SOFs at any phase of the start-up', () => {
    const late = [];
    for (const sofPhaseUs of [0, 250, 500, 750]) {
      const board = bootClock({ image: findImage(), usb: { sofPhaseUs } });
      runToReading(board);
      assert.ok(board.runUntil((b) => READING.test(b.usbConsole), 200), `phase ${sofPhaseUs}: USB got ${JSON.stringify(board.usbConsole)}`);
      for (let i = 0; i < 4; i++) {
        board.usb.host.clearHalt(0x82);
        board.runMs(3);
      }
      assertCleanHost(board.usb.host);
      assert.ok(board.usbConsole.startsWith(board.console), `phase ${sofPhaseUs}: USB text as UART0's`);
      late.push(...board.usb.port.lateArms.map((a) => `phase ${sofPhaseUs}: EP${a.ep} armed ${a.sinceSofUs.toFixed(1)} us after a SOF`));
    }
    assert.deepEqual(late, []);
  });
});
