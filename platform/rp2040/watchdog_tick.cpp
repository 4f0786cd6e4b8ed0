#include "platform/rp2040/watchdog_tick.h"

#include "platform/rp2040/regs/watchdog.h"

namespace rp2040 {

void start_microsecond_tick(uint32_t clk_ref_hz) {
    // CYCLES may only change while the generator is stopped.
    auto& w = watchdog_hw();
    w.tick = 0;
    w.tick = (clk_ref_hz / 1'000'000u) | WATCHDOG_TICK_ENABLE;
}

} // namespace rp2040
