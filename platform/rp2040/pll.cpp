/*
 * Restarts a PLL from reset and powers its divided output only after lock.
 */
#include "platform/rp2040/pll.h"

#include "platform/rp2040/resets.h"
#include "platform/rp2040/xosc.h"

namespace rp2040 {

void pll_start(Pll_Registers& pll, uint32_t reset_bit, uint32_t vco_hz, uint32_t postdiv1,
               uint32_t postdiv2) {
    reset_and_release(reset_bit);
    pll.cs = 1; // REFDIV: the 12 MHz crystal straight in
    // Integer division drops any remainder: a 1500 MHz VCO gives 1500 / 12 = 125.
    pll.fbdiv_int = vco_hz / XOSC_HZ;
    hw_clear_bits(pll.pwr, PLL_PWR_PD | PLL_PWR_VCOPD);
    while (!(pll.cs & PLL_CS_LOCK)) {
    }
    pll.prim = (postdiv1 << PLL_PRIM_POSTDIV1_LSB) | (postdiv2 << PLL_PRIM_POSTDIV2_LSB);
    hw_clear_bits(pll.pwr, PLL_PWR_POSTDIVPD);
}

} // namespace rp2040
