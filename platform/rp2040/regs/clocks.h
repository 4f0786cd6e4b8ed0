// CLOCKS: the clock generators. Each generator has CTRL, DIV and SELECTED.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Clock_Generator {
    reg32 ctrl;
    reg32 div;      // INT 31:8, FRAC 7:0 (clk_ref: INT 9:8 only)
    reg32 selected; // one-hot of the glitchless mux's current source
};
static_assert(sizeof(Clock_Generator) == 12);

struct Clocks_Registers {
    Clock_Generator gpout[4];
    Clock_Generator ref;
    Clock_Generator sys;
    Clock_Generator peri;
    Clock_Generator usb;
    Clock_Generator adc;
    Clock_Generator rtc;
    reg32 sys_resus_ctrl;
    reg32 sys_resus_status;
};
static_assert(offsetof(Clocks_Registers, ref) == 0x30);
static_assert(offsetof(Clocks_Registers, sys) == 0x3C);
static_assert(offsetof(Clocks_Registers, peri) == 0x48);
static_assert(offsetof(Clocks_Registers, usb) == 0x54);
static_assert(offsetof(Clocks_Registers, rtc) == 0x6C);
static_assert(offsetof(Clocks_Registers, sys_resus_ctrl) == 0x78);

constexpr uintptr_t CLOCKS_BASE = 0x40008000;
inline Clocks_Registers& clocks_hw() {
    return block_at<Clocks_Registers>(CLOCKS_BASE);
}

// CLK_REF_CTRL.SRC (glitchless): 0 ROSC, 1 aux mux, 2 XOSC.
constexpr uint32_t CLK_REF_SRC_MASK = 0x3;
constexpr uint32_t CLK_REF_SRC_ROSC = 0;
constexpr uint32_t CLK_REF_SRC_XOSC = 2;
// CLK_SYS_CTRL.SRC (glitchless, bit 0): 0 clk_ref, 1 aux mux; AUXSRC 7:5.
constexpr uint32_t CLK_SYS_SRC_MASK = 0x1;
constexpr uint32_t CLK_SYS_SRC_REF = 0;
constexpr uint32_t CLK_SYS_SRC_AUX = 1;
constexpr uint32_t CLK_SYS_AUXSRC_MASK = 0x7u << 5;
constexpr uint32_t CLK_SYS_AUXSRC_PLL_SYS = 0u << 5;
// CLK_PERI_CTRL: ENABLE bit 11, AUXSRC 7:5.
constexpr uint32_t CLK_CTRL_ENABLE = 1u << 11;
constexpr uint32_t CLK_PERI_AUXSRC_MASK = 0x7u << 5;
constexpr uint32_t CLK_PERI_AUXSRC_PLL_USB = 2u << 5;
constexpr uint32_t CLK_PERI_AUXSRC_XOSC = 4u << 5;
// CLK_USB_CTRL: ENABLE bit 11, AUXSRC 7:5.
constexpr uint32_t CLK_USB_AUXSRC_PLL_USB = 0u << 5;
// DIV value 1.0 (integer part in bits 31:8).
constexpr uint32_t CLK_DIV_ONE = 1u << 8;

} // namespace rp2040
