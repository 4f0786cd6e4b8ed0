// PADS_BANK0: electrical settings of GPIO 0..29.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

// voltage_select takes the first word, so the register of pin n is at 4 + 4 * n: GPIO 29 lands at
// 0x78 and swclk follows at 0x7C.
struct Pads_Bank0_Registers {
    reg32 voltage_select;
    reg32 gpio[30];
    reg32 swclk;
    reg32 swd;
};
static_assert(offsetof(Pads_Bank0_Registers, gpio[0]) == 0x04);
static_assert(offsetof(Pads_Bank0_Registers, gpio[29]) == 0x78);
static_assert(offsetof(Pads_Bank0_Registers, swclk) == 0x7C);

constexpr uintptr_t PADS_BANK0_BASE = 0x4001C000;
inline Pads_Bank0_Registers& pads_bank0_hw() {
    return block_at<Pads_Bank0_Registers>(PADS_BANK0_BASE);
}

constexpr uint32_t PADS_SLEWFAST = 1u << 0;
constexpr uint32_t PADS_SCHMITT = 1u << 1;
constexpr uint32_t PADS_PDE = 1u << 2; // pull-down enable
constexpr uint32_t PADS_PUE = 1u << 3; // pull-up enable
constexpr uint32_t PADS_IE = 1u << 6;  // input enable
// Overrides the output enable coming from the pin's selected function, so the pad does not drive
// while this is set.
constexpr uint32_t PADS_OD = 1u << 7;  // output disable

} // namespace rp2040
