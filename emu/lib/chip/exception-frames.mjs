// Exception entry and return with the stack frame moved straight between the
// registers and SRAM, and the interrupt scan without its per-bit loop: the
// same effects as rp2040js's CortexM0Core.exceptionEntry, exceptionReturn
// and checkForInterrupts, in the same order, for less host time. A held key
// takes its level interrupt about 640 times per emulated millisecond, and
// each round trip pushes and pops eight words, reads a vector and scans the
// pending interrupts.
//
// The frame goes to the SRAM array itself only where the core's word
// accesses would do exactly that: the frame lies wholly in SRAM, word
// aligned, and the core's and the chip's word accessors are rp2040js's own
// or the XIP hooks (which store SRAM words plainly). Anywhere else (a stack
// pointer run off SRAM, a wrapped accessor) each word goes through the
// core's accessors as rp2040js sends it. The vector is still read through
// the chip's reader, so its fetch is accounted in the XIP cache as before.
//
// Installed as the core's own methods, before the board's wrappers (the
// NVIC latch, the exception cost, WFI with PRIMASK), which call them.

const SRAM = 0x20000000;
const LOWEST_PRIORITY = 4;
const MAX_HARDWARE_IRQ = 25; // IRQ 26..31 are the cores' own: taking one clears it
const EXC_NMI = 2;
const EXC_SVCALL = 11;
const EXC_PENDSV = 14;
const EXC_SYSTICK = 15;
const THREAD = 0, HANDLER = 1; // rp2040js's execution modes
const SP_MAIN = 0, SP_PROCESS = 1; // and its stack pointer banks

/**
 * Installs the faster entry, return and scan on `rp.core`. `sramHooks()`
 * gives the XIP hooks' record (chip/xip-cache.mjs: the accessors that store
 * SRAM plainly, and whether anything claims SRAM), or null before they are
 * installed.
 */
export function installExceptionFrames(rp, { sramHooks = () => null } = {}) {
  const core = rp.core;
  const coreProto = Object.getPrototypeOf(core);
  const chipProto = Object.getPrototypeOf(rp);
  const { sram } = rp;
  const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const direct = littleEndian && sram.byteOffset === 0 && (sram.length & 3) === 0;
  const words = new Uint32Array(sram.buffer, 0, sram.length >> 2);
  const frameEnd = SRAM + sram.length - 0x20; // the last frame start that fits
  const R = core.registers;
  const slowEntry = coreProto.exceptionEntry, slowReturn = coreProto.exceptionReturn;
  const slowCheck = coreProto.checkForInterrupts;

  // Would the core's word writes (reads) of a frame at `at` be plain SRAM stores (loads)?
  const inSram = (at) => direct && (at & 3) === 0 && at >= SRAM && at <= frameEnd;
  const plainWrites = (at) => {
    if (core.writeUint32 !== coreProto.writeUint32) return false;
    const w = rp.writeUint32;
    // (rp2040js's own looks for a peripheral first, even in SRAM)
    if (w === chipProto.writeUint32) return !rp.findPeripheral(at) && !rp.findPeripheral(at + 0x1c);
    const h = sramHooks();
    return h !== null && w === h.writeUint32 && !h.sramClaimed;
  };
  const plainReads = () => {
    if (core.readUint32 !== coreProto.readUint32) return false;
    const r = rp.readUint32;
    if (r === chipProto.readUint32) return true;
    const h = sramHooks();
    return h !== null && r === h.readUint32;
  };
  // core.readUint32 of the vector, without the extra call where it is rp2040js's.
  const readVector = (address) => (core.readUint32 === coreProto.readUint32 ? rp.readUint32(address) : core.readUint32(address));

  core.exceptionEntry = function exceptionEntry(exceptionNumber) {
    if (this !== core) return slowEntry.call(this, exceptionNumber);
    // PushStack (rp2040js's order of the stack pointer updates)
    let framePtr, framePtrAlign;
    if (core.SPSEL && core.currentMode === THREAD) {
      framePtrAlign = core.SPprocess & 0b100 ? 1 : 0;
      core.SPprocess = (core.SPprocess - 0x20) & ~0b100;
      framePtr = core.SPprocess;
    } else {
      framePtrAlign = core.SPmain & 0b100 ? 1 : 0;
      core.SPmain = (core.SPmain - 0x20) & ~0b100;
      framePtr = core.SPmain;
    }
    const psr = (core.xPSR & ~(1 << 9)) | (framePtrAlign << 9);
    const at = framePtr >>> 0;
    if (inSram(at) && plainWrites(at)) {
      const i = (at - SRAM) >>> 2;
      words[i] = R[0];
      words[i + 1] = R[1];
      words[i + 2] = R[2];
      words[i + 3] = R[3];
      words[i + 4] = R[12];
      words[i + 5] = R[14];
      words[i + 6] = R[15] & ~1;
      words[i + 7] = psr;
    } else {
      core.writeUint32(framePtr, R[0]);
      core.writeUint32(framePtr + 0x4, R[1]);
      core.writeUint32(framePtr + 0x8, R[2]);
      core.writeUint32(framePtr + 0xc, R[3]);
      core.writeUint32(framePtr + 0x10, R[12]);
      core.writeUint32(framePtr + 0x14, R[14]);
      core.writeUint32(framePtr + 0x18, R[15] & ~1);
      // Read after the other stores, as rp2040js does (a store outside
      // SRAM may reach a model that changes the core's state).
      core.writeUint32(framePtr + 0x1c, (core.xPSR & ~(1 << 9)) | (framePtrAlign << 9));
    }
    if (core.currentMode === HANDLER) R[14] = 0xfffffff1;
    else R[14] = core.SPSEL ? 0xfffffffd : 0xfffffff9;
    // ExceptionTaken
    core.currentMode = HANDLER;
    core.IPSR = exceptionNumber;
    core.switchStack(SP_MAIN);
    core.eventRegistered = true;
    R[15] = readVector(core.VTOR + 4 * exceptionNumber);
  };

  core.exceptionReturn = function exceptionReturn(excReturn) {
    if (this !== core) return slowReturn.call(this, excReturn);
    let framePtr = core.SPmain;
    const kind = excReturn & 0xf;
    switch (kind) {
      case 0b0001: core.currentMode = HANDLER; core.switchStack(SP_MAIN); break;
      case 0b1001: core.currentMode = THREAD; core.switchStack(SP_MAIN); break;
      case 0b1101: framePtr = core.SPprocess; core.currentMode = THREAD; core.switchStack(SP_PROCESS); break;
    }
    // PopStack
    let psr;
    const at = framePtr >>> 0;
    if (inSram(at) && plainReads()) {
      const i = (at - SRAM) >>> 2;
      R[0] = words[i];
      R[1] = words[i + 1];
      R[2] = words[i + 2];
      R[3] = words[i + 3];
      R[12] = words[i + 4];
      R[14] = words[i + 5];
      R[15] = words[i + 6];
      psr = words[i + 7];
    } else {
      R[0] = core.readUint32(framePtr);
      R[1] = core.readUint32(framePtr + 0x4);
      R[2] = core.readUint32(framePtr + 0x8);
      R[3] = core.readUint32(framePtr + 0xc);
      R[12] = core.readUint32(framePtr + 0x10);
      R[14] = core.readUint32(framePtr + 0x14);
      R[15] = core.readUint32(framePtr + 0x18);
      psr = core.readUint32(framePtr + 0x1c);
    }
    const framePtrAlign = psr & (1 << 9) ? 0b100 : 0;
    switch (kind) {
      case 0b0001:
      case 0b1001: core.SPmain = (core.SPmain + 0x20) | framePtrAlign; break;
      case 0b1101: core.SPprocess = (core.SPprocess + 0x20) | framePtrAlign; break;
    }
    core.APSR = psr & 0xf0000000;
    const forceThread = core.currentMode === THREAD && core.nPRIV;
    core.IPSR = forceThread ? 0 : psr & 0x3f;
    core.interruptsUpdated = true;
    core.eventRegistered = true;
  };

  // The scan: with no system exception pending (the usual case) the highest
  // priority pending enabled interrupt is the lowest set bit of the first
  // priority group that has one, as rp2040js's bit loop finds it.
  core.checkForInterrupts = function checkForInterrupts() {
    if (this !== core || core.pendingNMI || core.pendingSVCall || core.pendingPendSV || core.pendingSystick) {
      return slowCheck.call(this);
    }
    const set = core.pendingInterrupts & core.enabledInterrupts;
    if (set !== 0) {
      const ipsr = core.IPSR;
      const own = ipsr === 0 ? LOWEST_PRIORITY : core.exceptionPriority(ipsr);
      const current = core.waiting
        ? core.PM ? own : LOWEST_PRIORITY
        : Math.min(own, core.PM ? 0 : LOWEST_PRIORITY);
      const groups = core.interruptPriorities;
      for (let priority = 0; priority < current; priority++) {
        const level = set & groups[priority];
        if (level !== 0) {
          const irq = 31 - Math.clz32(level & -level);
          if (irq > MAX_HARDWARE_IRQ) core.pendingInterrupts &= ~(1 << irq);
          core.exceptionEntry(16 + irq);
          return true;
        }
      }
    }
    core.interruptsUpdated = false;
    return false;
  };
}
