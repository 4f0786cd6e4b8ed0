// The platform's bounded wait against a clock that jumps, as it does for a
// loop that an interrupt takes away between two of its reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/rp2040/bounded_wait.h"

namespace {

using rp2040::poll_until;

// Each read of the clock or of the condition takes the next value of its
// script; the last value repeats.
struct Script {
    std::vector<uint64_t> times;
    std::vector<bool> ready;
    size_t time_reads = 0;
    size_t ready_reads = 0;

    uint64_t now() {
        const uint64_t t = times[time_reads < times.size() ? time_reads : times.size() - 1];
        ++time_reads;
        return t;
    }
    bool is_ready() {
        const bool r = ready[ready_reads < ready.size() ? ready_reads : ready.size() - 1];
        ++ready_reads;
        return r;
    }
};

TEST(BoundedWait, FailsOnlyWhenTheConditionWasFalseAfterTheDeadline) {
    struct Case {
        const char* what;
        std::vector<uint64_t> times; // the first read starts the deadline
        std::vector<bool> ready;
        bool result;
        size_t ready_reads;
    };
    constexpr uint32_t LIMIT = 100;
    const Case cases[] = {
        {"ready at once", {0}, {true}, true, 1},
        {"ready on the third test, in time", {0, 10, 20, 30}, {false, false, true}, true, 3},
        // Preempted after a test that saw it busy: the clock has jumped past
        // the deadline, but the device finished meanwhile.
        {"preempted past the deadline, done when it comes back",
         {0, 10, 5000},
         {false, true},
         true,
         2},
        // Preempted before the first test for far longer than the limit.
        {"preempted before the first test", {0, 9000}, {true}, true, 1},
        {"busy until after the deadline", {0, 50, 99, 100}, {false}, false, 3},
        {"preempted past the deadline, still busy: one more test, then fail",
         {0, 10, 5000},
         {false},
         false,
         2},
    };
    for (const Case& c : cases) {
        Script s{c.times, c.ready};
        const bool result =
            poll_until([&s] { return s.now(); }, LIMIT, [&s] { return s.is_ready(); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(s.ready_reads, c.ready_reads) << c.what;
    }
}

} // namespace
