// GPIO through IO_BANK0 (function, interrupts), PADS_BANK0 (pad settings)
// and SIO (direction and level).
#include "platform/gpio.h"

#include "platform/rp2040/regs/io_bank0.h"
#include "platform/rp2040/regs/pads_bank0.h"
#include "platform/rp2040/regs/ppb.h"
#include "platform/rp2040/regs/sio.h"

using namespace rp2040;

namespace {

gpio_irq_callback_t irq_callback = nullptr;

// Each of INTR, INTE, INTS holds 4 event bits for 8 pins.
constexpr uint irq_reg_of(uint gpio) {
    return gpio / 8;
}
constexpr uint irq_shift_of(uint gpio) {
    return 4 * (gpio % 8);
}

} // namespace

void gpio_set_function(uint gpio, gpio_function fn) {
    // Input buffer on and output driver allowed, whatever the pad held.
    hw_write_masked(pads_bank0_hw().gpio[gpio], PADS_IE, PADS_IE | PADS_OD);
    // FUNCSEL with every override off.
    io_bank0_hw().io[gpio].ctrl = fn & IO_CTRL_FUNCSEL_MASK;
}

void gpio_init(uint gpio) {
    auto& sio = sio_hw();
    sio.gpio_oe_clr = 1u << gpio;
    sio.gpio_out_clr = 1u << gpio;
    gpio_set_function(gpio, GPIO_FUNC_SIO);
}

void gpio_set_pulls(uint gpio, bool up, bool down) {
    hw_write_masked(pads_bank0_hw().gpio[gpio], (up ? PADS_PUE : 0u) | (down ? PADS_PDE : 0u),
                    PADS_PUE | PADS_PDE);
}

void gpio_set_dir(uint gpio, bool out) {
    if (out) {
        sio_hw().gpio_oe_set = 1u << gpio;
    } else {
        sio_hw().gpio_oe_clr = 1u << gpio;
    }
}

void gpio_put(uint gpio, bool value) {
    if (value) {
        sio_hw().gpio_out_set = 1u << gpio;
    } else {
        sio_hw().gpio_out_clr = 1u << gpio;
    }
}

bool gpio_get(uint gpio) {
    return (sio_hw().gpio_in >> gpio) & 1u;
}

void gpio_set_irq_enabled_with_callback(uint gpio, uint32_t events, bool enabled,
                                        gpio_irq_callback_t callback) {
    auto& io = io_bank0_hw();
    const uint reg = irq_reg_of(gpio);
    const uint32_t bits = (events & 0xFu) << irq_shift_of(gpio);
    irq_callback = callback;
    if (enabled) {
        // Events need the pad's input buffer; edges latched before now are
        // stale.
        hw_set_bits(pads_bank0_hw().gpio[gpio], PADS_IE);
        io.intr[reg] = bits & (IO_IRQ_EDGE_BITS << irq_shift_of(gpio));
        hw_set_bits(io.proc0.inte[reg], bits);
    } else {
        hw_clear_bits(io.proc0.inte[reg], bits);
    }
    nvic_enable(IO_IRQ_BANK0);
}

// IO_IRQ_BANK0: one callback per pin with pending enabled events. Edge events
// are acknowledged before the call; level events cannot be, so a level that
// lasts brings the handler straight back after it returns.
extern "C" void isr_io_bank0() {
    auto& io = io_bank0_hw();
    for (uint reg = 0; reg < 4; ++reg) {
        uint32_t pending = io.proc0.ints[reg];
        for (uint slot = 0; pending != 0; ++slot, pending >>= 4) {
            const uint32_t events = pending & 0xFu;
            if (events == 0) {
                continue;
            }
            const uint gpio = reg * 8 + slot;
            io.intr[reg] = (events & IO_IRQ_EDGE_BITS) << irq_shift_of(gpio);
            if (irq_callback != nullptr) {
                irq_callback(gpio, events);
            }
        }
    }
}
