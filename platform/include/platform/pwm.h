// PWM slices: 8 slices of two channels, A (even pins) and B (odd pins).
#pragma once

#include "platform/types.h"

constexpr uint PWM_CHAN_A = 0;
constexpr uint PWM_CHAN_B = 1;
constexpr uint NUM_PWM_SLICES = 8;

constexpr uint pwm_gpio_to_slice_num(uint gpio) {
    return (gpio >> 1) & 7u;
}
constexpr uint pwm_gpio_to_channel(uint gpio) {
    return gpio & 1u;
}

// Stores to the slice's TOP, compare, divider and control registers.
void pwm_set_wrap(uint slice_num, uint16_t wrap);
void pwm_set_chan_level(uint slice_num, uint chan, uint16_t level);
// Divider with 4 fractional bits: 1.0 <= divider < 256.0.
void pwm_set_clkdiv(uint slice_num, float divider);
void pwm_set_enabled(uint slice_num, bool enabled);
// The compare half of the pin's channel, changed by one masked write through
// the register's atomic XOR alias; the other half keeps its value.
void pwm_set_gpio_level(uint gpio, uint16_t level);
