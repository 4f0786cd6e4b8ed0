// Taking blocks out of reset. After a flash boot most peripherals are still
// held in reset: each is released, and its RESET_DONE awaited, before use.
#pragma once

#include <cstdint>

namespace rp2040 {

// Holds the blocks in reset, releases them and waits until they are ready:
// they start from their reset state.
void reset_and_release(uint32_t blocks);
// Releases the blocks (no-op for blocks already running) and waits.
void release_from_reset(uint32_t blocks);

} // namespace rp2040
