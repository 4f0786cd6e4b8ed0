// The console: UART0 and the USB CDC serial port.
#include "platform/stdio.h"

#include <cstdio>

#include "platform/rp2040/console_input.h"
#include "platform/rp2040/uart_console.h"
#include "platform/rp2040/usb_console.h"

bool stdio_init_all() {
    rp2040::uart_console_init();
    rp2040::usb_console_init();
    rp2040::console_input_start();
    // Unbuffered: every write reaches the UART at once and in order with
    // panic output (and the USB queue at once), and newlib allocates no
    // stream buffer.
    setvbuf(stdout, nullptr, _IONBF, 0);
    return true;
}
