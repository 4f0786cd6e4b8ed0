// A very long hold of the mode key pressed at a chosen phase of a clock
// read: the held key's interrupt runs back to back and the mode loop stands
// still inside the read for the whole hold. After the release the display
// stops on the page in progress, and the loop clears the clock's alarm
// flag. What a person and the clock chip see is checked: the frozen panels
// show exactly the time the DS3231 latched for that read, and the status
// register holds 0x88 (0x89 with the alarm flag cleared, nothing else).
import { bootClock, KEYS } from '../lib/index.mjs';
import { TIME_LABELS, decodeTime, timeDigits, pageShown, watchClockReads, runOnePage } from './clock-glyphs.mjs';

export const LONG_HOLD_MS = 2200; // well over 1000000 deliveries
export const STATUS_BEFORE = 0x89, STATUS_AFTER = 0x88;

/** Returns null when all is well, or what was seen. */
export function longHoldAtPhase(image, phaseUs) {
  const board = bootClock({ image });
  const reads = watchClockReads(board);
  runOnePage(board, reads, 5000);
  board.ds3231.setStatus(STATUS_BEFORE);
  let startUs = null, latched = null, pressed = false;
  const clean = { bounce: false };
  board.i2c.onEvent((e) => {
    if (startUs === null && e.type === 'start') {
      startUs = e.timeUs;
      board.timers.schedule(phaseUs * 1000, () => { pressed = true; board.press(KEYS.mode, clean); });
    }
    if (latched === null && e.type === 'address' && e.addr === 0x68 && e.read) latched = Array.from(board.ds3231.buffer);
  });
  if (!board.runUntil(() => pressed, 1000)) return 'no clock read to press into';
  board.runMs(LONG_HOLD_MS);
  board.release(KEYS.mode, clean);
  board.runUntil(() => board.ds3231.status !== STATUS_BEFORE, 1500);
  board.runMs(300);
  const seen = [];
  if (!latched) seen.push('the read never reached its read phase');
  else {
    const want = timeDigits(decodeTime(latched));
    const shown = pageShown(board, TIME_LABELS);
    if (shown.join() !== want.join()) seen.push(`frozen panels show ${shown.join(',')} (panel 0 first), the chip held ${want.join(',')}`);
  }
  if (board.ds3231.status !== STATUS_AFTER) seen.push(`status 0x${board.ds3231.status.toString(16)}, not 0x${STATUS_AFTER.toString(16)}`);
  if (board.i2c.violations.length) seen.push(`I2C overlap: ${board.i2c.violations[0].text}`);
  return seen.length ? `pressed ${phaseUs} us into the clock read: ${seen.join('; ')}` : null;
}
