// The release wait of the keys against the timer alarm that ends it. A
// release whose key closes again within the debounce time was a bounce; the
// wait restarts at every fall. When the previous wait's alarm fires in the
// same GPIO handler run that takes the next fall, its flag is latched and
// its interrupt pending: an alarm re-armed without clearing both runs the
// judgement at once, with no debounce, and a release that bounces after it
// acts twice. The right key shows it: acting twice turns the time page into
// the date page and back.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { bootClock, findImage, KEYS } from '../lib/index.mjs';
import { symbolAddress } from './clock-glyphs.mjs';

const MODE_TIME = 1, MODE_DATE = 2;
const TIMER = 0x40054;
const CLEAN = { bounce: false };

let board, image, runModeAt;
before(() => {
  image = findImage();
  runModeAt = symbolAddress(image, 'Run_mode');
  board = bootClock({ image });
  board.waitForConsole(/humidity:/, 3000);
  board.runMs(20);
});

const runMode = () => board.rp2040.readUint8(runModeAt);
const alarm1 = () => board.rp2040.peripherals[TIMER].alarms[1];

// Press 20 ms, open, close again 4 ms later (a long bounce of the release)
// and open once more at `offsetUs` from the moment the first fall's alarm
// fires; that last release bounces closed for 3 ms (over 1000 deliveries)
// before it stays open. A fall up to about 2 us before the alarm is still
// being taken by the GPIO handler when the alarm fires; the steps of 0.1 us
// cover that window and the microsecond of the alarm itself.
const CASES = Array.from({ length: 21 }, (_, i) => {
  const offsetUs = Math.round((i - 20) * 0.1 * 10) / 10;
  return { name: offsetUs === 0 ? 'the fall on the microsecond the alarm fires' :
    `the fall ${-offsetUs} us before the alarm fires, the GPIO handler taking it`, offsetUs };
});

for (const c of CASES) {
  test(`${c.name}: one press acts once`, () => {
    if (runMode() !== MODE_TIME) board.holdKey(KEYS.right, 20, { press: CLEAN, release: CLEAN });
    assert.equal(runMode(), MODE_TIME);
    board.press(KEYS.right, CLEAN);
    board.runMs(20);
    board.release(KEYS.right, CLEAN);
    board.runMs(0.2);
    const a = alarm1();
    assert.ok(a.armed, 'the release wait is armed');
    const fireNs = a.targetMicros * 1000;
    board.runMs(4);
    board.press(KEYS.right, CLEAN);
    board.timers.schedule(fireNs + c.offsetUs * 1000 - board.rp2040.clock.nanos,
      () => board.release(KEYS.right, { pattern: [0.3, 3] }));
    board.runMs((fireNs - board.rp2040.clock.nanos) / 1e6 + 30);
    assert.equal(runMode(), MODE_DATE, 'the page turned once');
  });
}
