// Console input on the chip: UART0's receiver and the USB port's bulk OUT
// endpoint feed one line input from their interrupts; stdio_take_line
// takes the lines out in the main loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rp2040 {

// Turns on UART0's receive interrupts (the console must be running).
void console_input_start();
// Bytes the USB host sent; called from the USB interrupt.
void console_input_receive(const uint8_t* data, size_t len);

} // namespace rp2040
