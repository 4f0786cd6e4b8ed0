// Crystal oscillator start-up.
#pragma once

#include <cstdint>

namespace rp2040 {

constexpr uint32_t XOSC_HZ = 12'000'000;

// Starts the 12 MHz crystal and waits until it is stable; returns at once
// when it is already running.
void xosc_start();

} // namespace rp2040
