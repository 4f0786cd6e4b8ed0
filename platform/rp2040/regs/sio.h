// SIO: single-cycle GPIO access (not an APB block: no atomic aliases, but
// set / clear / XOR registers of its own).
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Sio_Registers {
    reg32 cpuid;
    reg32 gpio_in;
    reg32 gpio_hi_in;
    uint32_t reserved;
    reg32 gpio_out;
    reg32 gpio_out_set;
    reg32 gpio_out_clr;
    reg32 gpio_out_xor;
    reg32 gpio_oe;
    reg32 gpio_oe_set;
    reg32 gpio_oe_clr;
    reg32 gpio_oe_xor;
};
static_assert(offsetof(Sio_Registers, gpio_in) == 0x04);
static_assert(offsetof(Sio_Registers, gpio_out) == 0x10);
static_assert(offsetof(Sio_Registers, gpio_out_set) == 0x14);
static_assert(offsetof(Sio_Registers, gpio_out_clr) == 0x18);
static_assert(offsetof(Sio_Registers, gpio_oe) == 0x20);
static_assert(offsetof(Sio_Registers, gpio_oe_set) == 0x24);
static_assert(offsetof(Sio_Registers, gpio_oe_clr) == 0x28);

constexpr uintptr_t SIO_BASE = 0xD0000000;
inline Sio_Registers& sio_hw() {
    return block_at<Sio_Registers>(SIO_BASE);
}

} // namespace rp2040
