// clk_ref from XOSC, clk_sys from PLL_SYS, clk_peri and clk_usb 48 MHz from PLL_USB.
#include "platform/clocks.h"

#include "platform/rp2040/clocks.h"
#include "platform/rp2040/pll.h"
#include "platform/rp2040/regs/clocks.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/watchdog_tick.h"
#include "platform/rp2040/xosc.h"

namespace {

using namespace rp2040;

constexpr uint32_t USB_PLL_VCO_HZ = 1'200'000'000;
constexpr uint32_t USB_PLL_POSTDIV1 = 5;
constexpr uint32_t USB_PLL_POSTDIV2 = 5;
constexpr uint32_t PERI_HZ = USB_PLL_VCO_HZ / (USB_PLL_POSTDIV1 * USB_PLL_POSTDIV2);
static_assert(PERI_HZ == 48'000'000);

uint32_t sys_hz = 0;
uint32_t peri_hz = 0;
bool usb_pll_running = false;

void select_glitchless(Clock_Generator& clk, uint32_t src_mask, uint32_t src) {
    hw_write_masked(clk.ctrl, src, src_mask);
    while (clk.selected != (1u << src)) {
    }
}

// clk_peri has no glitchless mux: stop it before its source changes, and
// give it a few of its own cycles to stop.
void stop_peri() {
    hw_clear_bits(clocks_hw().peri.ctrl, CLK_CTRL_ENABLE);
    for (int i = 0; i < 8; ++i) {
        __asm volatile("nop");
    }
}

void start_peri(uint32_t auxsrc, uint32_t hz) {
    auto& peri = clocks_hw().peri;
    stop_peri();
    peri.ctrl = auxsrc;
    hw_set_bits(peri.ctrl, CLK_CTRL_ENABLE);
    peri_hz = hz;
}

// clk_ref and clk_sys straight from the crystal.
void run_from_crystal() {
    auto& c = clocks_hw();
    c.sys_resus_ctrl = 0;
    xosc_start();
    c.ref.div = CLK_DIV_ONE;
    select_glitchless(c.ref, CLK_REF_SRC_MASK, CLK_REF_SRC_XOSC);
    c.sys.div = CLK_DIV_ONE;
    select_glitchless(c.sys, CLK_SYS_SRC_MASK, CLK_SYS_SRC_REF);
    sys_hz = XOSC_HZ;
}

} // namespace

namespace rp2040 {

void clocks_early_init() {
    run_from_crystal();
    start_microsecond_tick(XOSC_HZ);
}

void clock_peri_ensure() {
    if (clocks_hw().peri.ctrl & CLK_CTRL_ENABLE) {
        return;
    }
    xosc_start();
    start_peri(CLK_PERI_AUXSRC_XOSC, XOSC_HZ);
}

bool clock_usb_start() {
    if (!usb_pll_running) {
        return false;
    }
    auto& usb = clocks_hw().usb;
    // No glitchless mux here either: stopped while the source is chosen.
    hw_clear_bits(usb.ctrl, CLK_CTRL_ENABLE);
    for (int i = 0; i < 8; ++i) {
        __asm volatile("nop");
    }
    usb.div = CLK_DIV_ONE;
    usb.ctrl = CLK_USB_AUXSRC_PLL_USB;
    hw_set_bits(usb.ctrl, CLK_CTRL_ENABLE);
    return true;
}

} // namespace rp2040

void set_sys_clock_pll(uint32_t vco_freq, uint post_div1, uint post_div2) {
    auto& c = clocks_hw();
    // Run from the crystal while both PLLs restart.
    run_from_crystal();
    stop_peri();
    pll_start(pll_sys_hw(), RESET_PLL_SYS, vco_freq, post_div1, post_div2);
    pll_start(pll_usb_hw(), RESET_PLL_USB, USB_PLL_VCO_HZ, USB_PLL_POSTDIV1, USB_PLL_POSTDIV2);
    usb_pll_running = true;

    // The aux mux may change while the glitchless mux is on clk_ref.
    hw_write_masked(c.sys.ctrl, CLK_SYS_AUXSRC_PLL_SYS, CLK_SYS_AUXSRC_MASK);
    select_glitchless(c.sys, CLK_SYS_SRC_MASK, CLK_SYS_SRC_AUX);
    sys_hz = vco_freq / (post_div1 * post_div2);

    start_peri(CLK_PERI_AUXSRC_PLL_USB, PERI_HZ);
}

uint32_t clock_get_sys_hz() {
    return sys_hz;
}
uint32_t clock_get_peri_hz() {
    return peri_hz;
}
