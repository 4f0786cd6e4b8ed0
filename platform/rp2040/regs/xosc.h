// XOSC: the crystal oscillator.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Xosc_Registers {
    reg32 ctrl;   // FREQ_RANGE 11:0, ENABLE 23:12
    reg32 status; // STABLE bit 31
    reg32 dormant;
    // At 12 MHz a DELAY of 47 gives 47 * 256 = 12032 cycles, about 1 ms.
    reg32 startup; // DELAY 13:0 in units of 256 crystal cycles
    // Fills offsets 0x10 to 0x1B, which keeps count at 0x1C.
    uint32_t reserved[3];
    reg32 count;
};
static_assert(offsetof(Xosc_Registers, ctrl) == 0x00);
static_assert(offsetof(Xosc_Registers, status) == 0x04);
static_assert(offsetof(Xosc_Registers, startup) == 0x0C);
static_assert(offsetof(Xosc_Registers, count) == 0x1C);

constexpr uintptr_t XOSC_BASE = 0x40024000;
inline Xosc_Registers& xosc_hw() {
    return block_at<Xosc_Registers>(XOSC_BASE);
}

constexpr uint32_t XOSC_CTRL_FREQ_RANGE_1_15MHZ = 0xAA0;
// The enable field holds a 12-bit code, not a flag: clear it before OR-ing in another code, or the
// two mix.
constexpr uint32_t XOSC_CTRL_ENABLE_MASK = 0xFFFu << 12;
constexpr uint32_t XOSC_CTRL_ENABLE = 0xFABu << 12;
constexpr uint32_t XOSC_STATUS_STABLE = 1u << 31;

} // namespace rp2040
