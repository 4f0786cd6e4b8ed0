// Fatal stops: panic, unexpected exceptions and the HardFault report.
#include "platform/panic.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/rp2040/dma.h"
#include "platform/rp2040/halt.h"
#include "platform/rp2040/regs/ppb.h"
#include "platform/rp2040/uart_console.h"

namespace {

using namespace rp2040;

void write_text(const char* text) {
    uart_console_write(text, strlen(text));
}

void write_hex(uint32_t value) {
    char digits[9];
    for (int i = 7; i >= 0; --i) {
        digits[i] = "0123456789abcdef"[value & 0xFu];
        value >>= 4;
    }
    digits[8] = '\0';
    write_text(digits);
}

} // namespace

namespace rp2040 {

void halt() {
    disable_interrupts();
    nvic_disable_all();
    for (;;) {
        wait_for_interrupt();
    }
}

} // namespace rp2040

// Straight to the UART, not through stdout: the console may not be started
// yet, and a fault may have left stdout in any state.
void panic(const char* fmt, ...) {
    disable_interrupts();
    dma_abort_all();
    uart_console_ensure();
    static char message[160];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    write_text("\r\n*** PANIC ***\r\n");
    write_text(message);
    write_text("\r\n");
    uart_console_flush();
    halt();
}

// Called from the HardFault vector with the stacked exception frame
// (r0, r1, r2, r3, r12, lr, pc, xpsr). No formatted printing here: the
// fault may have come from inside the C library.
extern "C" [[noreturn]] void hard_fault_report(const uint32_t* frame) {
    disable_interrupts();
    // A frame in flight would go on by DMA after the report.
    dma_abort_all();
    uart_console_ensure();
    write_text("\r\n*** HARDFAULT *** pc=0x");
    write_hex(frame[6]);
    write_text(" lr=0x");
    write_hex(frame[5]);
    write_text("\r\n");
    uart_console_flush();
    halt();
}

// Any exception without a handler of its own.
extern "C" [[noreturn]] void unexpected_exception() {
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    panic("Unexpected exception %lu", static_cast<unsigned long>(ipsr & 0x3Fu));
}
