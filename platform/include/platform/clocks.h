// System clock: PLL search and switch-over.
//
// The board runs from a 12 MHz crystal. The system PLL multiplies it in the
// VCO (FBDIV x 12 MHz with the reference divider at 1) and divides it down by
// two post-dividers of 1..7 each.
#pragma once

#include "platform/types.h"

constexpr uint32_t XOSC_KHZ = 12000;
constexpr uint32_t PLL_VCO_MIN_KHZ = 750000;
constexpr uint32_t PLL_VCO_MAX_KHZ = 1600000;
constexpr uint32_t PLL_FBDIV_MIN = 16;
constexpr uint32_t PLL_FBDIV_MAX = 320;

// Finds PLL settings that give exactly freq_khz. On success writes the VCO
// frequency in Hz and the two post-dividers (postdiv2 <= postdiv1) and
// returns true; returns false when no setting reaches freq_khz exactly.
// Pure arithmetic: the same code runs on the host and on the chip.
bool check_sys_clock_khz(uint32_t freq_khz, uint* vco_freq_out, uint* post_div1_out,
                         uint* post_div2_out);

// Switches clk_sys to the system PLL at vco_freq / (post_div1 * post_div2)
// and clk_peri to 48 MHz from the USB PLL.
void set_sys_clock_pll(uint32_t vco_freq, uint post_div1, uint post_div2);

// Current clk_sys and clk_peri in Hz.
uint32_t clock_get_sys_hz();
uint32_t clock_get_peri_hz();
