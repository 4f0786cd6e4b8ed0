// The console is UART0 only; there is no USB CDC device in this firmware.
#include "platform/stdio.h"

#include <cstdio>

#include "platform/rp2040/uart_console.h"

bool stdio_init_all() {
    rp2040::uart_console_init();
    // Unbuffered: every write reaches the UART at once and in order with
    // panic output, and newlib allocates no stream buffer.
    setvbuf(stdout, nullptr, _IONBF, 0);
    return true;
}
