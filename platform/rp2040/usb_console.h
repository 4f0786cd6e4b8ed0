// The console's USB CDC serial port: the clock as a USB device on the
// board's USB connector, next to UART0.
#pragma once

#include <cstddef>

namespace rp2040 {

// Starts the USB device controller (clk_usb from PLL_USB, so after
// set_sys_clock_pll) and connects to the host. Does nothing without PLL_USB.
void usb_console_init();
// Queues the bytes for the host and returns at once, without masking
// interrupts: they go out after usb_console_flush, when a terminal has the
// port open; what does not fit in the queue is dropped.
void usb_console_write(const char* data, size_t len);
// Has the USB interrupt send what is queued, in as few packets as it takes.
void usb_console_flush();

} // namespace rp2040
