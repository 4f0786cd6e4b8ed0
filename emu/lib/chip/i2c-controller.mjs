// What the RP2040's I2C controllers (DW_apb_i2c) do that rp2040js's RPI2C
// leaves out. The bus (../i2c-bus.mjs) calls this once for the controller it
// drives.
//
// - IC_ENABLE_STATUS.IC_EN stays 1 after IC_ENABLE is cleared until the
//   controller has finished the transfer in progress ("Disabling
//   DW_apb_i2c": software polls IC_EN, with a time-out of its own). A
//   transfer stalled by a device holding SCL low keeps it at 1 for as long
//   as the line is held. rp2040js clears it at once.
// - Clearing IC_ENABLE, or setting IC_ENABLE.ABORT, while the master holds
//   the bus between commands (a transfer without STOP, the FIFO empty) ends
//   the transfer with a STOP. rp2040js waits for a command that never comes
//   and keeps MST_ACTIVITY up for ever.
// - With IC_CON.TX_EMPTY_CTRL set, TX_EMPTY rises only once the address or
//   byte of the command last taken from the FIFO has gone out on the bus
//   (and the FIFO is at or below its threshold). rp2040js raises it as the
//   command is taken, before its first bit.
// - Holding the block in reset (RESETS bit) puts the controller back in its
//   reset state at once, whatever it was doing on the bus: it lets go of
//   both lines, and the step in flight never completes. rp2040js keeps its
//   state through a reset.

const IC_ENABLE = 0x6c;
const TX_EMPTY_CTRL = 1 << 8;
const R_TX_EMPTY = 1 << 4;
const IC_ENABLE_STATUS = 0x9c;
const ENABLE = 1 << 0;
const ABORT = 1 << 1;
const RESETS_BASE_KEY = 0x4000c;
const RESETS_RESET = 0x0;
// rp2040js's internal controller states
const STATE_IDLE = 0;
const STATE_CONNECTED = 3;
const STATE_STOP = 4;

/**
 * @param {object} rp2040 the chip
 * @param {object} i2c rp2040js's RPI2C instance
 * @param {object} o
 * @param {number} o.resetBit the block's bit in RESETS.RESET (I2C0 3, I2C1 4)
 * @param {() => void} [o.onReset] called when the block goes into reset
 */
export function modelI2cController(rp2040, i2c, { resetBit, onReset = () => {} }) {
  const defaults = {
    control: i2c.control, ssClockHighPeriod: i2c.ssClockHighPeriod, ssClockLowPeriod: i2c.ssClockLowPeriod,
    fsClockHighPeriod: i2c.fsClockHighPeriod, fsClockLowPeriod: i2c.fsClockLowPeriod,
    targetAddress: i2c.targetAddress, slaveAddress: i2c.slaveAddress, spikelen: i2c.spikelen,
  };

  // Ends a transfer that holds the bus once the controller is told to let go.
  const settle = () => {
    const release = !(i2c.enable & ENABLE) || (i2c.enable & ABORT);
    if (release && i2c.state === STATE_CONNECTED && !i2c.busy && i2c.txFIFO.empty) {
      i2c.state = STATE_STOP;
      i2c.busy = true;
      i2c.onStop();
    }
  };
  const raise = i2c.setInterrupts.bind(i2c);
  const emptyWaitsForBus = () => (i2c.control & TX_EMPTY_CTRL) !== 0;
  i2c.setInterrupts = (mask) => {
    if ((mask & R_TX_EMPTY) && emptyWaitsForBus() && i2c.busy) mask &= ~R_TX_EMPTY;
    if (mask) raise(mask);
  };
  for (const name of ['completeConnect', 'completeWrite', 'completeRead']) {
    const orig = i2c[name].bind(i2c);
    i2c[name] = (...args) => {
      if (emptyWaitsForBus() && i2c.txFIFO.itemCount <= i2c.txThreshold) raise(R_TX_EMPTY);
      orig(...args);
      settle();
    };
  }

  const read = i2c.readUint32.bind(i2c);
  const write = i2c.writeUint32.bind(i2c);
  i2c.readUint32 = (offset) => {
    if (offset === IC_ENABLE_STATUS) {
      return (i2c.enable & ENABLE) || i2c.state !== STATE_IDLE ? 1 : 0;
    }
    return read(offset);
  };
  i2c.writeUint32 = (offset, value) => {
    write(offset, value);
    if (offset === IC_ENABLE) settle();
  };

  const resetState = () => {
    Object.assign(i2c, defaults);
    i2c.state = STATE_IDLE;
    i2c.busy = false;
    i2c.stop = false;
    i2c.pendingRestart = false;
    i2c.firstByte = false;
    i2c.rxFIFO.reset();
    i2c.txFIFO.reset();
    i2c.enable = 0;
    i2c.rxThreshold = 0;
    i2c.txThreshold = 0;
    i2c.abortSource = 0;
    i2c.intRaw = 0;
    i2c.intEnable = 0;
    i2c.checkInterrupts();
    onReset();
  };
  const resets = rp2040.peripherals[RESETS_BASE_KEY];
  const resetsWrite = resets.writeUint32.bind(resets);
  const bit = 1 << resetBit;
  let held = (resets.readUint32(RESETS_RESET) & bit) !== 0;
  resets.writeUint32 = (offset, value) => {
    if (offset === RESETS_RESET) {
      const now = (value & bit) !== 0;
      if (now && !held) resetState();
      held = now;
    }
    resetsWrite(offset, value);
  };
  return { resetState };
}
