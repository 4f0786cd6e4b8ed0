// The three keys, handled in the GPIO interrupt.
#pragma once

#include <cstdint>

constexpr uint32_t KEY_LEFT_PIN = 15;
constexpr uint32_t KEY_RIGHT_PIN = 16;
constexpr uint32_t KEY_MODE_PIN = 17;

void Key_callback(unsigned int gpio, uint32_t events);
