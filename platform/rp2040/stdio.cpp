// The console: UART0 and the USB CDC serial port.
#include "platform/stdio.h"

#include <cstdint>
#include <cstdio>

#include "platform/rp2040/console_input.h"
#include "platform/rp2040/uart_console.h"
#include "platform/rp2040/usb_console.h"

namespace {
char stdout_buffer[128];

#if CLOCK_BOOT2_QUAD
// The SSI's CTRLR0 as the boot block left it; SPI_FRF (bits 22:21) is 0
// for standard SPI, 2 for quad.
constexpr uintptr_t XIP_SSI_CTRLR0 = 0x18000000;
constexpr uint32_t SPI_FRF_SHIFT = 21;
constexpr uint32_t SPI_FRF_MASK = 3;

bool flash_reads_serial() {
    const uint32_t ctrlr0 = *reinterpret_cast<volatile uint32_t*>(XIP_SSI_CTRLR0);
    return ((ctrlr0 >> SPI_FRF_SHIFT) & SPI_FRF_MASK) == 0;
}
#endif
} // namespace

bool stdio_init_all() {
    rp2040::uart_console_init();
    rp2040::usb_console_init();
    rp2040::console_input_start();
    // Line-buffered in a buffer of our own (newlib allocates none): a line
    // reaches the wires in one write, so it leaves USB in as few packets as
    // its length needs, not a packet for each piece printf or puts hands
    // over. A longer line goes out each time the buffer fills.
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
#if CLOCK_BOOT2_QUAD
    // The quad block could not set the flash's QE bit and fell back to
    // serial reads: the clock runs, with slower code fetches.
    if (flash_reads_serial()) {
        puts("Flash quad mode refused (QE would not set): serial reads \r");
    }
#endif
    return true;
}
