// PLL search shared by the host board and the chip.
#include "platform/clocks.h"

// Tries the feedback dividers from the highest VCO down (a faster VCO gives
// less output jitter) and, for each, the larger first post-divider first
// (dividing by the larger factor first draws less power). The first exact
// hit wins: 130000 kHz -> VCO 1560 MHz, post-dividers 6 and 2.
bool check_sys_clock_khz(uint32_t freq_khz, uint* vco_freq_out, uint* post_div1_out,
                         uint* post_div2_out) {
    if (freq_khz == 0) {
        return false;
    }
    for (uint32_t fbdiv = PLL_FBDIV_MAX; fbdiv >= PLL_FBDIV_MIN; --fbdiv) {
        const uint32_t vco_khz = XOSC_KHZ * fbdiv;
        if (vco_khz < PLL_VCO_MIN_KHZ || vco_khz > PLL_VCO_MAX_KHZ) {
            continue;
        }
        for (uint pd1 = 7; pd1 >= 1; --pd1) {
            for (uint pd2 = pd1; pd2 >= 1; --pd2) {
                const uint32_t div = pd1 * pd2;
                if (vco_khz % div == 0 && vco_khz / div == freq_khz) {
                    *vco_freq_out = vco_khz * 1000u;
                    *post_div1_out = pd1;
                    *post_div2_out = pd2;
                    return true;
                }
            }
        }
    }
    return false;
}
