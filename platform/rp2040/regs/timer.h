// TIMER: 64-bit microsecond counter with four alarms.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Timer_Registers {
    reg32 timehw;
    reg32 timelw;
    reg32 timehr;
    reg32 timelr;
    reg32 alarm[4]; // a write arms the alarm; it fires when TIMELR equals it
    reg32 armed;
    reg32 timerawh;
    reg32 timerawl;
    reg32 dbgpause;
    reg32 pause;
    reg32 intr;
    reg32 inte;
    reg32 intf;
    reg32 ints;
};
static_assert(offsetof(Timer_Registers, timelr) == 0x0C);
static_assert(offsetof(Timer_Registers, alarm) == 0x10);
static_assert(offsetof(Timer_Registers, armed) == 0x20);
static_assert(offsetof(Timer_Registers, timerawh) == 0x24);
static_assert(offsetof(Timer_Registers, timerawl) == 0x28);
static_assert(offsetof(Timer_Registers, intr) == 0x34);
static_assert(offsetof(Timer_Registers, inte) == 0x38);
static_assert(offsetof(Timer_Registers, ints) == 0x40);

constexpr uintptr_t TIMER_BASE = 0x40054000;
inline Timer_Registers& timer_hw() {
    return block_at<Timer_Registers>(TIMER_BASE);
}

} // namespace rp2040
