// Allocation-failure injection for test executables, which link with
// -Wl,--wrap=malloc so that every malloc of the firmware comes here first.
#include <cstddef>

#include "sim/board.h"

extern "C" void* __real_malloc(size_t bytes);

namespace {
size_t fail_size = 0;
bool fail_armed = false;
} // namespace

void sim::fail_next_malloc_of(size_t bytes) {
    fail_size = bytes;
    fail_armed = true;
}

extern "C" void* __wrap_malloc(size_t bytes) {
    if (fail_armed && bytes == fail_size) {
        fail_armed = false;
        return nullptr;
    }
    return __real_malloc(bytes);
}

// The frame image is allocated once at start-up and kept for the whole run,
// by design; each test's start-up allocates one.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:LCD_Clock_Start\n";
}
