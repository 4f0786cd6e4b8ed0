#include "platform/rp2040/xosc.h"

#include "platform/rp2040/regs/xosc.h"

namespace rp2040 {

namespace {
// STARTUP.DELAY counts 256 crystal cycles: about 1 ms at 12 MHz.
constexpr uint32_t STARTUP_DELAY = ((XOSC_HZ / 1000) + 255) / 256;
} // namespace

void xosc_start() {
    auto& x = xosc_hw();
    if ((x.ctrl & XOSC_CTRL_ENABLE_MASK) == XOSC_CTRL_ENABLE && (x.status & XOSC_STATUS_STABLE)) {
        return;
    }
    x.ctrl = XOSC_CTRL_FREQ_RANGE_1_15MHZ;
    x.startup = STARTUP_DELAY;
    hw_set_bits(x.ctrl, XOSC_CTRL_ENABLE);
    while (!(x.status & XOSC_STATUS_STABLE)) {
    }
}

} // namespace rp2040
