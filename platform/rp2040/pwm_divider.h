// PWM clock divider: 8 integer bits and 4 fractional bits (1/16 steps).
// Pure arithmetic, tested on the host.
#pragma once

#include <cstdint>

namespace rp2040 {

// DIV register value for divider, rounded down to the nearest 1/16 and
// clamped to the range the divider can hold, 1.0 .. 255 + 15/16.
constexpr uint32_t pwm_div_register_for(float divider) {
    if (!(divider >= 1.0f)) { // also catches NaN
        return 1u << 4;
    }
    if (divider >= 256.0f) {
        return 0xFFFu;
    }
    return static_cast<uint32_t>(divider * 16.0f) & 0xFFFu;
}

} // namespace rp2040
