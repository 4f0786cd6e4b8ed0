// PWM: eight slices of two channels.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Pwm_Slice {
    reg32 csr; // EN 0, PH_CORRECT 1, A_INV 2, B_INV 3, DIVMODE 5:4
    reg32 div; // INT 11:4, FRAC 3:0
    reg32 ctr;
    reg32 cc; // A 15:0, B 31:16
    reg32 top;
};
static_assert(sizeof(Pwm_Slice) == 0x14);

struct Pwm_Registers {
    Pwm_Slice slice[8];
    reg32 en;
    reg32 intr;
    reg32 inte;
    reg32 intf;
    reg32 ints;
};
static_assert(offsetof(Pwm_Registers, slice[6].cc) == 0x84);
static_assert(offsetof(Pwm_Registers, slice[7].top) == 0x9C);
static_assert(offsetof(Pwm_Registers, en) == 0xA0);

constexpr uintptr_t PWM_BASE = 0x40050000;
inline Pwm_Registers& pwm_hw() {
    return block_at<Pwm_Registers>(PWM_BASE);
}

constexpr uint32_t PWM_CSR_EN = 1u << 0;

} // namespace rp2040
