// The clocks as the boot ROM hands over to the second-stage boot: clk_ref
// and clk_sys on the ring oscillator (about 1.8 to 11 MHz over parts,
// voltage and temperature; rp2040js models 6.5 MHz), the crystal and the
// PLLs not started. rp2040js instead runs at a fixed 125 MHz until the
// firmware writes the clock registers, so a boot block and the image's first
// instructions would run 20 times faster here than on a board, and the
// flash reads they make look fast.
export function startOnRingOscillator(rp) {
  // From the reset state of CLK_REF_CTRL (ROSC) and CLK_SYS_CTRL (clk_ref).
  rp.updateClocks();
  return rp.clkSys;
}
