// The RP2040's DMA as the chip paces it, where rp2040js 1.4.1 does not.
//
// - A PL022 raises its transmit request only with SSPDMACR.TXDMAE set, and
//   its receive request only with RXDMAE (rp2040js raises both whenever its
//   FIFO has room or data, so a firmware that never enables them would run
//   here and hang on the chip, its channel waiting for a request that never
//   comes).
// - A transfer takes bus time. rp2040js moves a paced transfer the moment the
//   request is seen and an unpaced one back to back in no time at all. On the
//   chip the DMA is pipelined: at best one transfer per clk_sys cycle, and a
//   transfer answering a data request lands on the peripheral a few cycles
//   after the request: the request is registered, the read is issued, its
//   data returns, the write is issued. Here a paced transfer is written
//   DREQ_TO_WRITE_CYCLES after its request, and an unpaced channel makes one
//   transfer per cycle. One transfer is in flight per channel at a time;
//   the request is looked at again when it has landed.
//
// Pacing by the DMA's own timers is left as rp2040js has it.

export const DREQ_TO_WRITE_CYCLES = 4;
export const UNPACED_TRANSFER_CYCLES = 1;
export const TREQ_PERMANENT = 0x3f;
export const DREQ_SPI_TX = [16, 18];

const SSPDMACR = 0x24;
const RXDMAE = 1 << 0;
const TXDMAE = 1 << 1;

/** Gates each PL022's DMA requests on its SSPDMACR enable bits. */
export function gateSpiRequests(rp) {
  for (const spi of rp.spi) {
    const tx = spi.updateDMATx.bind(spi);
    const rx = spi.updateDMARx.bind(spi);
    spi.updateDMATx = () => {
      if (spi.dmaControl & TXDMAE) tx();
      else rp.dma.clearDREQ(spi.dreq.tx);
    };
    spi.updateDMARx = () => {
      if (spi.dmaControl & RXDMAE) rx();
      else rp.dma.clearDREQ(spi.dreq.rx);
    };
    const write = spi.writeUint32.bind(spi);
    spi.writeUint32 = (offset, value) => {
      write(offset, value);
      if (offset === SSPDMACR) { spi.updateDMATx(); spi.updateDMARx(); }
    };
    // The constructor raised both requests before the gate was in place.
    spi.updateDMATx();
    spi.updateDMARx();
  }
}

/**
 * Gives every channel its bus time. `channel.dmaPending` tells whether a
 * transfer is in flight; `channel.dmaDueNanos` when it lands.
 */
export function paceTransfers(rp) {
  const { dma } = rp;
  for (const ch of dma.channels) {
    const alarm = ch.transferAlarm;
    const transfer = alarm.callback;
    ch.dmaPending = false;
    ch.dmaDueNanos = 0;
    alarm.callback = () => {
      ch.dmaPending = false;
      transfer();
    };
    const cancel = alarm.cancel.bind(alarm);
    alarm.cancel = () => {
      ch.dmaPending = false;
      cancel();
    };
    ch.scheduleTransfer = () => {
      if (ch.dmaPending) return; // the request is seen again when this one lands
      const treq = ch.treq;
      let ns;
      if (treq === TREQ_PERMANENT) ns = (UNPACED_TRANSFER_CYCLES * 1e9) / rp.clkSys;
      else if (dma.dreq[treq]) ns = (DREQ_TO_WRITE_CYCLES * 1e9) / rp.clkSys;
      else {
        const us = dma.getTimer(treq);
        if (!us) return;
        ns = us * 1000;
      }
      ch.dmaPending = true;
      alarm.schedule(ns);
      ch.dmaDueNanos = alarm.nanos;
    };
  }
}

/** Both of the above: the DMA as the chip paces it. */
export function installDma(rp) {
  gateSpiRequests(rp);
  paceTransfers(rp);
}
