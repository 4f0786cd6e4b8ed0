// PLL_SYS and PLL_USB: two identical phase-locked loops.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Pll_Registers {
    reg32 cs;        // LOCK bit 31, BYPASS bit 8, REFDIV 5:0
    reg32 pwr;       // VCOPD 5, POSTDIVPD 3, DSMPD 2, PD 0 (1 = powered down)
    reg32 fbdiv_int; // feedback divider 16..320
    reg32 prim;      // POSTDIV1 18:16, POSTDIV2 14:12
};
static_assert(offsetof(Pll_Registers, cs) == 0x0);
static_assert(offsetof(Pll_Registers, pwr) == 0x4);
static_assert(offsetof(Pll_Registers, fbdiv_int) == 0x8);
static_assert(offsetof(Pll_Registers, prim) == 0xC);

constexpr uintptr_t PLL_SYS_BASE = 0x40028000;
constexpr uintptr_t PLL_USB_BASE = 0x4002C000;
inline Pll_Registers& pll_sys_hw() {
    return block_at<Pll_Registers>(PLL_SYS_BASE);
}
inline Pll_Registers& pll_usb_hw() {
    return block_at<Pll_Registers>(PLL_USB_BASE);
}

constexpr uint32_t PLL_CS_LOCK = 1u << 31;
constexpr uint32_t PLL_PWR_PD = 1u << 0;
constexpr uint32_t PLL_PWR_DSMPD = 1u << 2;
constexpr uint32_t PLL_PWR_POSTDIVPD = 1u << 3;
constexpr uint32_t PLL_PWR_VCOPD = 1u << 5;
constexpr uint32_t PLL_PRIM_POSTDIV1_LSB = 16;
constexpr uint32_t PLL_PRIM_POSTDIV2_LSB = 12;

} // namespace rp2040
