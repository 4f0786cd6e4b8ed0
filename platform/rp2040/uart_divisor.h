// PL011 baud-rate divisor: clk / (16 x baud) as a 16.6 fixed-point number,
// IBRD the integer part and FBRD the 64ths, rounded to the nearest 64th.
// Pure arithmetic, tested on the host.
#pragma once

#include <cstdint>

namespace rp2040 {

struct Uart_Divisor {
    uint32_t ibrd; // 1..65535
    uint32_t fbrd; // 0..63
};

constexpr Uart_Divisor uart_divisor_for(uint32_t clk_hz, uint32_t baud) {
    if (baud == 0) {
        return {65535, 0};
    }
    // 128ths of the divisor, then rounded to 64ths.
    const uint64_t div128 = (8ull * clk_hz) / baud;
    const uint64_t div64 = (div128 + 1) / 2;
    const uint64_t ibrd = div64 >> 6;
    if (ibrd == 0) {
        return {1, 0}; // the fastest the UART can go
    }
    if (ibrd >= 65535) {
        return {65535, 0}; // the slowest
    }
    return {static_cast<uint32_t>(ibrd), static_cast<uint32_t>(div64 & 63)};
}

// The baud rate that a divisor gives.
constexpr uint32_t uart_baud_of(uint32_t clk_hz, Uart_Divisor d) {
    return static_cast<uint32_t>((4ull * clk_hz) / (64ull * d.ibrd + d.fbrd));
}

} // namespace rp2040
