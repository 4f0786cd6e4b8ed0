// Chip-side clock set-up beyond the platform interface.
#pragma once

namespace rp2040 {

// Before main: clk_ref and clk_sys from the 12 MHz crystal, the microsecond
// tick running. clk_peri stays off until set_sys_clock_pll.
void clocks_early_init();

// Makes sure clk_peri runs (from the crystal if nothing started it yet), so
// that the UART can print a fatal message at any point.
void clock_peri_ensure();

// clk_usb at 48 MHz from PLL_USB; false (and nothing started) when
// set_sys_clock_pll has not brought PLL_USB up.
bool clock_usb_start();

} // namespace rp2040
