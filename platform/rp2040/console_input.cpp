#include "platform/rp2040/console_input.h"

#include "platform/rp2040/regs/ppb.h"
#include "platform/rp2040/regs/uart.h"
#include "platform/stdio.h"
#include "platform_common/console_input.h"

namespace rp2040 {

namespace {
// Written by the UART0 and USB handlers, which share one priority and so
// never preempt each other; read by the main loop with interrupts masked.
console::Input_Buffer input;
} // namespace

void console_input_start() {
    auto& u = uart0_hw();
    // The FIFO's level interrupt alone would leave a short line waiting:
    // the receive timeout takes what is left once the line goes quiet.
    u.icr = UART_INT_ALL;
    u.imsc = UART_INT_RX | UART_INT_RT | UART_INT_OE;
    // A held key's level interrupt is pending again the moment its handler
    // returns, and of interrupts of one priority the NVIC takes the lowest
    // number first: IO_BANK0 (13) would win over UART0 (20) for as long as
    // the key is held, and the receive FIFO would overrun. The console's
    // receivers (UART0, USBCTRL) keep the top priority; the key's handlers,
    // IO_BANK0 and its debounce alarm TIMER_IRQ_1, take the next one
    // together, so that they still never preempt each other.
    nvic_set_priority(IO_IRQ_BANK0, 1);
    nvic_set_priority(TIMER_IRQ_1, 1);
    nvic_clear_pending(UART0_IRQ);
    nvic_enable(UART0_IRQ);
}

void console_input_receive(const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        input.feed(data[i]);
    }
}

} // namespace rp2040

bool stdio_take_line(console::Line& line) {
    const uint32_t saved = rp2040::save_and_disable_interrupts();
    const bool taken = rp2040::input.take(line);
    rp2040::restore_interrupts(saved);
    return taken;
}

bool stdio_line_waiting() {
    return rp2040::input.has_line();
}

extern "C" void isr_uart0() {
    using namespace rp2040;
    auto& u = uart0_hw();
    while ((u.fr & UART_FR_RXFE) == 0) {
        const uint32_t received = u.dr;
        if ((received & UART_DR_ERRORS) != 0) {
            input.feed_damaged();
        } else {
            input.feed(static_cast<uint8_t>(received & UART_DR_DATA));
        }
    }
    // A byte lost to a full FIFO came after everything in it.
    if ((u.ris & UART_INT_OE) != 0) {
        input.feed_damaged();
    }
    u.icr = UART_INT_RT | UART_INT_OE;
}
