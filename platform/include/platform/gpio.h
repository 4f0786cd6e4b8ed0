// GPIO: function select, pads, SIO direction and level, and edge/level
// interrupts dispatched to one callback.
#pragma once

#include "platform/types.h"

constexpr uint NUM_BANK0_GPIOS = 30;

enum gpio_function : uint {
    GPIO_FUNC_SPI = 1,
    GPIO_FUNC_UART = 2,
    GPIO_FUNC_I2C = 3,
    GPIO_FUNC_PWM = 4,
    GPIO_FUNC_SIO = 5,
    GPIO_FUNC_NULL = 31,
};

constexpr bool GPIO_OUT = true;
constexpr bool GPIO_IN = false;

// Event bits of one pin, as the interrupt reports them.
constexpr uint32_t GPIO_IRQ_LEVEL_LOW = 0x1;
constexpr uint32_t GPIO_IRQ_LEVEL_HIGH = 0x2;
constexpr uint32_t GPIO_IRQ_EDGE_FALL = 0x4;
constexpr uint32_t GPIO_IRQ_EDGE_RISE = 0x8;

using gpio_irq_callback_t = void (*)(uint gpio, uint32_t events);

// Pin under SIO control, input, output latch 0.
void gpio_init(uint gpio);
void gpio_set_function(uint gpio, gpio_function fn);
void gpio_set_pulls(uint gpio, bool up, bool down);
// One store to the SIO output-enable set or clear register.
void gpio_set_dir(uint gpio, bool out);
// One store to the SIO output set or clear register.
void gpio_put(uint gpio, bool value);
bool gpio_get(uint gpio);

// Enables or disables `events` on `gpio` and registers `callback` as the one
// handler of all pins. The callback runs in interrupt context, once per pin
// with pending enabled events, after those events have been acknowledged
// (a level event stays pending while the level lasts).
void gpio_set_irq_enabled_with_callback(uint gpio, uint32_t events, bool enabled,
                                        gpio_irq_callback_t callback);
