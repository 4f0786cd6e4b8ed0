// The watchdog's tick generator, which also clocks the TIMER: one tick per
// microsecond from clk_ref.
#pragma once

#include <cstdint>

namespace rp2040 {

void start_microsecond_tick(uint32_t clk_ref_hz);

} // namespace rp2040
