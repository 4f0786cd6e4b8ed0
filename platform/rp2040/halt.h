// Stopping the processor for good.
#pragma once

namespace rp2040 {

// Masks every interrupt and sleeps forever.
[[noreturn]] void halt();

} // namespace rp2040
