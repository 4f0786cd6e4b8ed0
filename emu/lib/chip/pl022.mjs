// The RP2040's SPI controllers (ARM PL022) as they time frames on silicon.
//
// rp2040js completes a frame at once unless its user does it later; this
// module holds each frame on the bus for as long as the chip does and then
// completes it, so BSY, the FIFO and every listener see the chip's pace.
//
// Frame time, in SCK periods:
// - the frame's data bits (DSS + 1);
// - in Motorola format with SPH = 0 the PL022 pulses its frame signal
//   between every two frames, so back-to-back frames are not continuous.
//   Public logic-analyser captures of RP2040 SPI in mode 0 show a gap of
//   about 2 SCK periods per 8-bit frame and about 1.9 between 16-bit ones:
//   the gap is paid once per frame, whatever its size. 2 SCK is charged
//   after every frame, so a frame keeps BSY set for data bits + gap.
// With SPH = 1 frames run back to back (no gap charged). The larger figure
// measured in mode 3 with DMA (about 8.5 SCK per byte) comes from the DMA's
// pacing, not from the PL022, and is not charged here.
//
// The same figures serve a model that moves many frames at once (DMA):
// `frameNs(spi) * n` is the bus time of n back-to-back frames.

export const MODE0_FRAME_GAP_SCK = 2;

const FRF_MOTOROLA = 0;

/** The frame format in SSPCR0: {dataBits, format (0 Motorola, 1 TI, 2 National), spo, sph}. */
export function frameFormat(spi) {
  const cr0 = spi.control0;
  return { dataBits: (cr0 & 0xf) + 1, format: (cr0 >> 4) & 3, spo: (cr0 >> 6) & 1, sph: (cr0 >> 7) & 1 };
}

/** SCK periods between two back-to-back frames in the current format. */
export function frameGapSck(spi) {
  const f = frameFormat(spi);
  return f.format === FRF_MOTOROLA && f.sph === 0 ? MODE0_FRAME_GAP_SCK : 0;
}

/** SCK periods one frame keeps the bus (and BSY): data bits plus the gap that follows. */
export function frameSck(spi) {
  return frameFormat(spi).dataBits + frameGapSck(spi);
}

/** Nanoseconds one frame keeps the bus at the programmed SCK rate; 0 with no clock divisor. */
export function frameNs(spi) {
  const hz = spi.clockFrequency;
  return hz > 0 ? (frameSck(spi) * 1e9) / hz : 0;
}

/**
 * The shortest time `bytes` 8-bit frames can take at `hz`, in microseconds:
 * 8 SCK each, plus `gapSck` between frames (0 for the plain bit-time floor,
 * MODE0_FRAME_GAP_SCK for what a mode-0 PL022 can do at best).
 */
export function wireFloorUs(bytes, hz, gapSck = 0) {
  return (bytes * (8 + gapSck) * 1e6) / hz;
}

/**
 * The shortest time `frames` frames carrying `bytes` bytes in all can take
 * at `hz`, in microseconds: 8 SCK a byte, plus `gapSck` once per frame.
 */
export function frameFloorUs(bytes, frames, hz, gapSck = MODE0_FRAME_GAP_SCK) {
  return ((bytes * 8 + frames * gapSck) * 1e6) / hz;
}

const SSPCR0 = 0x00;
const SSE = 1 << 1;

/**
 * Reports every write to SSPCR0 of `spi` that changes the frame format
 * (data size, format, SPO, SPH) while the port is enabled: the PL022 is set
 * up with SSE clear, and a frame size changed under frames in the FIFO or
 * on the wire shifts them at a size they were not written for.
 * `onFault(text)` gets a description.
 */
export function watchFrameFormat(spi, onFault) {
  const write = spi.writeUint32.bind(spi);
  spi.writeUint32 = (offset, value) => {
    if (offset === SSPCR0 && spi.control1 & SSE && ((spi.control0 ^ value) & 0xff)) {
      const busy = spi.busy || !spi.txFIFO.empty;
      onFault(`SSPCR0 0x${spi.control0.toString(16)} -> 0x${value.toString(16)} with the port enabled` +
        (busy ? ` and ${spi.txFIFO.itemCount} frames in the FIFO${spi.busy ? ', one on the wire' : ''}` : ''));
    }
    write(offset, value);
  };
}

/**
 * Paces `spi` (an rp2040js RPSPI) on the emulated clock of `rp`. For every
 * frame that leaves the TX FIFO, `onStart(value)` is called at once and
 * `onEnd(value)` when the frame's time on the bus is over, just before the
 * controller takes the next frame. Returns the pacer `{alarm, value,
 * onStart, onEnd}`: the frame alarm and the frame on the bus, for tests and
 * for a model that moves many frames at once.
 */
export function paceFrames(rp, spi, { onStart = () => {}, onEnd = () => {} } = {}) {
  const pacer = { alarm: null, value: 0, onStart, onEnd };
  const finish = () => {
    onEnd(pacer.value);
    spi.completeTransmit(0);
  };
  pacer.alarm = rp.clock.createAlarm(finish);
  spi.onTransmit = (v) => {
    pacer.value = v;
    onStart(v);
    const ns = frameNs(spi);
    if (ns > 0) pacer.alarm.schedule(ns);
    else finish();
  };
  return pacer;
}
