/*
 * Sets and clears reset bits, then spins without a timeout.
 */
#include "platform/rp2040/resets.h"

#include "platform/rp2040/regs/resets.h"

namespace rp2040 {

void release_from_reset(uint32_t blocks) {
    auto& r = resets_hw();
    hw_clear_bits(r.reset, blocks);
    // Compares against the full mask, so one ready block cannot end the wait for the others.
    while ((r.reset_done & blocks) != blocks) {
    }
}

void reset_and_release(uint32_t blocks) {
    hw_set_bits(resets_hw().reset, blocks);
    release_from_reset(blocks);
}

} // namespace rp2040
