// The console: UART0 and the USB CDC serial port.
#include "platform/stdio.h"

#include <cstdio>

#include "platform/rp2040/uart_console.h"
#include "platform/rp2040/usb_console.h"

namespace {
char stdout_buffer[128];
} // namespace

bool stdio_init_all() {
    rp2040::uart_console_init();
    rp2040::usb_console_init();
    // Line-buffered in a buffer of our own (newlib allocates none): a line
    // reaches the wires in one write, so it leaves USB in as few packets as
    // its length needs, not a packet for each piece printf or puts hands
    // over. A longer line goes out each time the buffer fills.
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    return true;
}
