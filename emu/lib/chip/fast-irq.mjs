// The interrupt round trip made cheap for the host, every effect unchanged:
// exception entry and return with the frame moved straight to and from SRAM
// and a scan without rp2040js's bit loop (exception-frames.mjs), IO_BANK0's
// interrupt registers without its per-pin switch (io-bank0-irq.mjs), and the
// peripheral look-up behind every APB and AHB access as an array
// (peripheral-table.mjs). The board installs them unless `fastIrq: false`,
// which leaves rp2040js's own paths for comparison.
import { installExceptionFrames } from './exception-frames.mjs';
import { installIoBank0Irq } from './io-bank0-irq.mjs';
import { installPeripheralTable } from './peripheral-table.mjs';

/**
 * Installs the three on `rp`; to come before the wrappers of the core's
 * exception methods and of the peripherals' methods (they call these).
 * `sramHooks()`: the XIP hooks' record, see exception-frames.mjs.
 */
export function installFastIrq(rp, { sramHooks } = {}) {
  installPeripheralTable(rp);
  installIoBank0Irq(rp);
  installExceptionFrames(rp, { sramHooks });
}
