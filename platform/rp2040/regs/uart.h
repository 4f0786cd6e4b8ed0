// UART0 / UART1: ARM PrimeCell PL011.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Uart_Registers {
    reg32 dr;
    reg32 rsr;
    uint32_t reserved0[4];
    reg32 fr; // BUSY 3, RXFE 4, TXFF 5, RXFF 6, TXFE 7
    uint32_t reserved1;
    reg32 ilpr;
    reg32 ibrd;
    reg32 fbrd;
    reg32 lcr_h; // FEN 4, WLEN 6:5
    reg32 cr;    // UARTEN 0, TXE 8, RXE 9
    reg32 ifls;
    reg32 imsc;
    reg32 ris;
    reg32 mis;
    reg32 icr;
    reg32 dmacr;
};
static_assert(offsetof(Uart_Registers, fr) == 0x18);
static_assert(offsetof(Uart_Registers, ibrd) == 0x24);
static_assert(offsetof(Uart_Registers, fbrd) == 0x28);
static_assert(offsetof(Uart_Registers, lcr_h) == 0x2C);
static_assert(offsetof(Uart_Registers, cr) == 0x30);
static_assert(offsetof(Uart_Registers, dmacr) == 0x48);

constexpr uintptr_t UART0_BASE = 0x40034000;
inline Uart_Registers& uart0_hw() {
    return block_at<Uart_Registers>(UART0_BASE);
}

constexpr uint32_t UART_DR_DATA = 0xFFu;
constexpr uint32_t UART_DR_ERRORS = 0xFu << 8; // framing 8, parity 9, break 10, overrun 11
constexpr uint32_t UART_FR_BUSY = 1u << 3;
constexpr uint32_t UART_FR_RXFE = 1u << 4;
constexpr uint32_t UART_FR_TXFF = 1u << 5;
constexpr uint32_t UART_LCR_H_FEN = 1u << 4;
constexpr uint32_t UART_LCR_H_WLEN_8 = 3u << 5;
constexpr uint32_t UART_CR_UARTEN = 1u << 0;
constexpr uint32_t UART_CR_TXE = 1u << 8;
constexpr uint32_t UART_CR_RXE = 1u << 9;
// Interrupt bits of IMSC, RIS, MIS and ICR.
constexpr uint32_t UART_INT_RX = 1u << 4;  // receive FIFO at its trigger level
constexpr uint32_t UART_INT_RT = 1u << 6;  // receive timeout: bytes wait, line idle
constexpr uint32_t UART_INT_OE = 1u << 10; // overrun: a byte arrived with the FIFO full
constexpr uint32_t UART_INT_ALL = 0x7FFu;

} // namespace rp2040
