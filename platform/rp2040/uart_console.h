// UART0 on GPIO 0 (TX) and 1 (RX) at 115200 8N1: the console.
#pragma once

#include <cstddef>

namespace rp2040 {

// Resets UART0 and starts it from the current clk_peri.
void uart_console_init();
// Starts the console if it is not running yet (for fatal messages that may
// come before stdio_init_all).
void uart_console_ensure();
// Blocking write of the bytes as they are; dropped before the console runs.
void uart_console_write(const char* data, size_t len);
// Waits until the last byte has left the transmitter.
void uart_console_flush();

} // namespace rp2040
