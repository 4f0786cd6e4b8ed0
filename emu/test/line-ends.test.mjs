// End to end: the console's line ends as the bytes leave the board, on UART0
// and on USB alike. Every line ends in "\r\n": a bare "\n" from a printf
// format gets its "\r", and a "...\r" message with the "\n" that puts adds
// stays "\r\n" (never "\r\r\n").
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';

const READING = /humidity:[\d.]+, pressure:[\d.]+,temperature:[\d.]+, altitude:[\d.]+\r\n/;
const PAGE = /humidity:[\d.]+ , pressure:[\d.]+ ,temperature:[\d.]+ , altitude:[\d.]+\r\n/;

/** Every "\n" in the text, with the byte before it: all must be "\r\n", none "\r\r\n". */
function assertCrLf(text, where) {
  assert.ok(text.includes('\n'), `${where}: no line at all`);
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) {
    assert.equal(text[i - 1], '\r', `${where}: bare "\\n" at ${i} after ${JSON.stringify(text.slice(Math.max(0, i - 40), i))}`);
  }
  assert.ok(!text.includes('\r\r'), `${where}: doubled "\\r" in ${JSON.stringify(text)}`);
}

const wires = (board) => [['UART0', board.console], ['USB', board.usbConsole]];

describe('console line ends on the wire', () => {
  let board;

  before(() => {
    board = bootClock({ image: findImage(), usb: true });
    assert.ok(board.runUntil((b) => /altitude:[\d.]+\r?\n/.test(b.console), 3000), `no start-up reading: ${JSON.stringify(board.console)}`);
    board.holdKey(KEYS.mode, 100);
    assert.ok(board.runUntil((b) => /altitude:[\d.]+ ?\r?\n[^]*altitude:[\d.]+\r?\n/.test(b.console) &&
      /altitude:[^]*altitude:[\d.]+\r?\n/.test(b.usbConsole), 3000), `no page line: ${JSON.stringify(board.console.slice(-300))}`);
  });

  it('sends the start-up lines and the page line byte for byte with "\\r\\n"', () => {
    for (const [where, text] of wires(board)) {
      assert.ok(text.startsWith('DEV_Module_Init OK \r\n'), `${where}: ${JSON.stringify(text.slice(0, 40))}`);
      assert.match(text, new RegExp(`^DEV_Module_Init OK \\r\\nBME280 VERSION = \\d+${READING.source}`), where);
      assert.match(text, PAGE, where);
      assertCrLf(text, where);
    }
  });

  it('gives both wires the same bytes', () => {
    // The UART is the slower: what it has sent went out on USB too.
    assert.ok(board.usbConsole.startsWith(board.console), `USB ${JSON.stringify(board.usbConsole)}\nUART ${JSON.stringify(board.console)}`);
  });
});

describe('console line ends without the sensor', () => {
  it('ends the "...\\r" message that puts completes in one "\\r\\n"', () => {
    const board = bootClock({ image: findImage(), usb: true, bme280: { absent: true } });
    assert.ok(board.runUntil((b) => /altitude:[^\n]*\n/.test(b.console) && /altitude:[^\n]*\n/.test(b.usbConsole), 3000),
      `no start-up reading: ${JSON.stringify(board.console)}`);
    for (const [where, text] of wires(board)) {
      assert.match(text, /^DEV_Module_Init OK \r\nError:Not found BME280 \r\nhumidity:[^\r\n]*\r\n/, where);
      assertCrLf(text, where);
    }
  });
});
