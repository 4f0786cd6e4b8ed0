// RESETS: the subsystem reset controller.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Resets_Registers {
    reg32 reset;      // 1 = block held in reset
    reg32 wdsel;      // blocks the watchdog resets
    reg32 reset_done; // 1 = block out of reset and ready
};
static_assert(offsetof(Resets_Registers, reset) == 0x00);
static_assert(offsetof(Resets_Registers, wdsel) == 0x04);
static_assert(offsetof(Resets_Registers, reset_done) == 0x08);

constexpr uintptr_t RESETS_BASE = 0x4000C000;
inline Resets_Registers& resets_hw() {
    return block_at<Resets_Registers>(RESETS_BASE);
}

// Bit numbers in RESET / RESET_DONE.
enum Reset_Bit : uint32_t {
    RESET_DMA = 1u << 2,
    RESET_I2C1 = 1u << 4,
    RESET_IO_BANK0 = 1u << 5,
    RESET_PADS_BANK0 = 1u << 8,
    RESET_PLL_SYS = 1u << 12,
    RESET_PLL_USB = 1u << 13,
    RESET_PWM = 1u << 14,
    RESET_SPI1 = 1u << 17,
    RESET_TIMER = 1u << 21,
    RESET_UART0 = 1u << 22,
    RESET_USBCTRL = 1u << 24,
};

} // namespace rp2040
