// Prints how much of the main stack and the heap the firmware image uses in
// the emulator: start-up, the time page, the environment page (printf with
// floats) and a very long mode hold (I2C from the key work).
//
//   node tools/chip_memory/stack_heap.mjs [build/firmware/clock.elf]
import { bootClock, findImage, KEYS } from '../../emu/lib/index.mjs';
import { symbolAddress } from '../../emu/test/clock-glyphs.mjs';

const image = process.argv[2] ?? findImage();
const stackTop = symbolAddress(image, '__stack_top');
const stackLimit = symbolAddress(image, '__stack_limit');
const heapStart = symbolAddress(image, '__heap_start');
const heapEnd = symbolAddress(image, '__heap_end');
const heapTopAt = symbolAddress(image, '_ZN12_GLOBAL__N_18heap_topE');

const board = bootClock({ image });
const core = board.rp2040.core;
let lowestSp = stackTop;
const execute = core.executeInstruction.bind(core);
core.executeInstruction = () => {
  const cycles = execute();
  const sp = core.SP >>> 0;
  if (sp < lowestSp) lowestSp = sp;
  return cycles;
};

const report = (stage) => {
  const heapUsed = board.rp2040.readUint32(heapTopAt) - heapStart;
  console.log(`${stage.padEnd(34)} stack ${String(stackTop - lowestSp).padStart(5)} of ${stackTop - stackLimit} bytes,` +
    ` heap ${heapUsed} of ${heapEnd - heapStart} bytes`);
};

board.runMs(800);
report('start-up and time pages');
board.holdKey(KEYS.mode, 20);
board.runMs(2500);
report('environment pages');
board.holdKey(KEYS.mode, 1400);
board.runMs(300);
report('very long mode hold');
