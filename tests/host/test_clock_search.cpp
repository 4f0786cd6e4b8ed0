// The PLL search against every setting the PLL can take.
#include <gtest/gtest.h>

#include <set>

#include "platform/clocks.h"

namespace {

// Checks the PLL search against a brute-force list. This function walks every feedback divider
// whose VCO is in range and both post dividers, and the sweep below expects a setting to be found
// exactly for the frequencies in that set.
std::set<uint32_t> reachable_khz() {
    std::set<uint32_t> out;
    for (uint32_t fbdiv = PLL_FBDIV_MIN; fbdiv <= PLL_FBDIV_MAX; ++fbdiv) {
        const uint32_t vco = XOSC_KHZ * fbdiv;
        if (vco < PLL_VCO_MIN_KHZ || vco > PLL_VCO_MAX_KHZ) {
            continue;
        }
        for (uint32_t pd1 = 1; pd1 <= 7; ++pd1) {
            // Only the product of the dividers matters, so pd2 stops at pd1 and 6 x 2 is not tried
            // again as 2 x 6.
            for (uint32_t pd2 = 1; pd2 <= pd1; ++pd2) {
                // A quotient that is not a whole number of kHz is dropped, since the search is
                // asked in kHz.
                if (vco % (pd1 * pd2) == 0) {
                    out.insert(vco / (pd1 * pd2));
                }
            }
        }
    }
    return out;
}

TEST(ClockSearch, FindsTheSystemClock) {
    uint vco = 0, pd1 = 0, pd2 = 0;
    ASSERT_TRUE(check_sys_clock_khz(130000, &vco, &pd1, &pd2));
    // The VCO comes back in Hz although the request is in kHz: 1560000000 / (6 x 2) = 130000000.
    EXPECT_EQ(vco, 1560000000u);
    EXPECT_EQ(pd1, 6u);
    EXPECT_EQ(pd2, 2u);
}

TEST(ClockSearch, EveryAnswerIsALegalExactSetting) {
    const std::set<uint32_t> reachable = reachable_khz();
    for (uint32_t khz = 0; khz <= 260000; khz += 250) {
        uint vco = 0, pd1 = 0, pd2 = 0;
        const bool found = check_sys_clock_khz(khz, &vco, &pd1, &pd2);
        ASSERT_EQ(found, reachable.count(khz) == 1) << khz;
        if (found) {
            EXPECT_GE(vco, PLL_VCO_MIN_KHZ * 1000u);
            EXPECT_LE(vco, PLL_VCO_MAX_KHZ * 1000u);
            EXPECT_EQ(vco % (XOSC_KHZ * 1000u), 0u);
            EXPECT_GE(pd1, pd2);
            EXPECT_GE(pd2, 1u);
            EXPECT_LE(pd1, 7u);
            EXPECT_EQ(vco / (pd1 * pd2), khz * 1000u) << khz;
        }
    }
}

TEST(ClockSearch, RejectsFrequenciesNoSettingReaches) {
    for (uint32_t khz : {130001u, 1u, 5000000u}) {
        uint vco = 7, pd1 = 7, pd2 = 7;
        EXPECT_FALSE(check_sys_clock_khz(khz, &vco, &pd1, &pd2)) << khz;
    }
}

} // namespace
