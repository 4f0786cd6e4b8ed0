// WATCHDOG: only the tick generator is used, which clocks the TIMER.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Watchdog_Registers {
    reg32 ctrl;
    reg32 load;
    reg32 reason;
    reg32 scratch[8];
    reg32 tick; // CYCLES 8:0, ENABLE bit 9, RUNNING bit 10
};
static_assert(offsetof(Watchdog_Registers, scratch) == 0x0C);
static_assert(offsetof(Watchdog_Registers, tick) == 0x2C);

constexpr uintptr_t WATCHDOG_BASE = 0x40058000;
inline Watchdog_Registers& watchdog_hw() {
    return block_at<Watchdog_Registers>(WATCHDOG_BASE);
}

constexpr uint32_t WATCHDOG_TICK_ENABLE = 1u << 9;
constexpr uint32_t WATCHDOG_TICK_RUNNING = 1u << 10;

} // namespace rp2040
