// RGB565 as a panel shows it.

/** Expands an RGB565 value to 8-bit R, G, B the way a panel's DAC would (bit replication). */
export function rgb565ToRgb888(v) {
  const r = (v >> 11) & 0x1f, g = (v >> 5) & 0x3f, b = v & 0x1f;
  return [(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)];
}
