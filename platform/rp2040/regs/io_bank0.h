// IO_BANK0: function select and interrupts of GPIO 0..29.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Gpio_Io {
    reg32 status;
    reg32 ctrl; // FUNCSEL 4:0, OUTOVER 9:8, OEOVER 13:12, INOVER 17:16, IRQOVER 29:28
};

struct Irq_Ctrl {
    reg32 inte[4]; // 4 event bits per pin, 8 pins per register
    reg32 intf[4];
    reg32 ints[4];
};

struct Io_Bank0_Registers {
    Gpio_Io io[30];
    reg32 intr[4]; // raw events; writing 1 clears an edge event
    Irq_Ctrl proc0;
    Irq_Ctrl proc1;
    Irq_Ctrl dormant_wake;
};
static_assert(offsetof(Io_Bank0_Registers, io[0].ctrl) == 0x004);
static_assert(offsetof(Io_Bank0_Registers, io[29].ctrl) == 0x0EC);
static_assert(offsetof(Io_Bank0_Registers, intr) == 0x0F0);
static_assert(offsetof(Io_Bank0_Registers, proc0.inte) == 0x100);
static_assert(offsetof(Io_Bank0_Registers, proc0.intf) == 0x110);
static_assert(offsetof(Io_Bank0_Registers, proc0.ints) == 0x120);
static_assert(offsetof(Io_Bank0_Registers, proc1.inte) == 0x130);
static_assert(offsetof(Io_Bank0_Registers, dormant_wake.inte) == 0x160);

constexpr uintptr_t IO_BANK0_BASE = 0x40014000;
inline Io_Bank0_Registers& io_bank0_hw() {
    return block_at<Io_Bank0_Registers>(IO_BANK0_BASE);
}

constexpr uint32_t IO_CTRL_FUNCSEL_MASK = 0x1F;
constexpr uint32_t IO_IRQ_EDGE_BITS = 0xC; // EDGE_LOW | EDGE_HIGH of one pin

} // namespace rp2040
