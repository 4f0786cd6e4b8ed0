#include "platform/rp2040/uart_console.h"

#include "platform/clocks.h"
#include "platform/gpio.h"
#include "platform/rp2040/clocks.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/regs/uart.h"
#include "platform/rp2040/resets.h"
#include "platform/rp2040/uart_divisor.h"

namespace rp2040 {

namespace {
constexpr uint32_t CONSOLE_BAUD = 115200;
constexpr uint CONSOLE_TX_PIN = 0;
constexpr uint CONSOLE_RX_PIN = 1;
bool console_running = false;
} // namespace

void uart_console_init() {
    reset_and_release(RESET_UART0);
    auto& u = uart0_hw();
    const Uart_Divisor d = uart_divisor_for(clock_get_peri_hz(), CONSOLE_BAUD);
    u.ibrd = d.ibrd;
    u.fbrd = d.fbrd;
    // The divisors are latched by the LCR_H write that follows them.
    u.lcr_h = UART_LCR_H_WLEN_8 | UART_LCR_H_FEN;
    u.cr = UART_CR_UARTEN | UART_CR_TXE | UART_CR_RXE;
    gpio_set_function(CONSOLE_TX_PIN, GPIO_FUNC_UART);
    // With nothing attached the pad's reset pull-down would hold RX low: a
    // break, taken as a damaged byte that refuses the first line typed.
    // Pulled up before the UART sees it, the line idles high like a
    // terminal's TX.
    gpio_set_pulls(CONSOLE_RX_PIN, true, false);
    gpio_set_function(CONSOLE_RX_PIN, GPIO_FUNC_UART);
    console_running = true;
}

void uart_console_ensure() {
    if (console_running) {
        return;
    }
    clock_peri_ensure();
    uart_console_init();
}

// Before the console starts, output goes nowhere: UART0 may still be held in
// reset, and its registers must not be touched then.
void uart_console_write(const char* data, size_t len) {
    if (!console_running) {
        return;
    }
    auto& u = uart0_hw();
    for (size_t i = 0; i < len; ++i) {
        while (u.fr & UART_FR_TXFF) {
        }
        u.dr = static_cast<uint8_t>(data[i]);
    }
}

void uart_console_flush() {
    if (!console_running) {
        return;
    }
    while (uart0_hw().fr & UART_FR_BUSY) {
    }
}

} // namespace rp2040
