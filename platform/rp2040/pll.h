// PLL bring-up.
#pragma once

#include <cstdint>

#include "platform/rp2040/regs/pll.h"

namespace rp2040 {

// Resets the PLL and starts it with the reference divider 1: VCO at
// vco_hz (a multiple of 12 MHz, 750..1600 MHz), output vco_hz / (postdiv1 x
// postdiv2). Waits for lock before the post-dividers are powered. Nothing may
// run from this PLL while it restarts.
void pll_start(Pll_Registers& pll, uint32_t reset_bit, uint32_t vco_hz, uint32_t postdiv1,
               uint32_t postdiv2);

} // namespace rp2040
