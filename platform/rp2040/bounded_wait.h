// The one way this platform waits for hardware with a deadline.
//
// An interrupt may take the core at any instruction, for microseconds or for
// seconds (a held key runs its handler back to back). A loop that tests the
// hardware, is preempted, and then tests its deadline would declare a
// time-out on a device that finished long ago. Here the clock is read
// first and the condition after it: a wait fails only when the condition
// was still false at a moment after the deadline, so the deadline measures
// the device, never the time the loop was away. Pure code over any clock,
// tested on the host.
#pragma once

#include <cstdint>

#include "platform/time.h"

namespace rp2040 {

// Polls `ready()` until it holds (true) or until it has been seen false
// after `limit_us` microseconds of `now()` (false). `ready` is tested at
// least once, and once more after the deadline has passed.
template <typename Clock, typename Ready>
bool poll_until(Clock&& now, uint32_t limit_us, Ready&& ready) {
    const uint64_t end = now() + limit_us;
    for (;;) {
        const bool late = now() >= end;
        if (ready()) {
            return true;
        }
        if (late) {
            return false;
        }
    }
}

// The same on the microsecond TIMER.
template <typename Ready> bool wait_until(uint32_t limit_us, Ready&& ready) {
    return poll_until(time_us_64, limit_us, ready);
}

} // namespace rp2040
