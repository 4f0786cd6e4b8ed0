// Chip start-up between the reset handler's memory set-up and main.
#include "platform/rp2040/clocks.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/resets.h"

using init_function = void (*)();
extern "C" init_function __init_array_start[];
extern "C" init_function __init_array_end[];

extern "C" void runtime_init() {
    using namespace rp2040;
    // The blocks that every part of the firmware relies on, from their
    // reset state. The QSPI pads and IO stay as the boot left them: the
    // code runs from flash through them.
    reset_and_release(RESET_IO_BANK0 | RESET_PADS_BANK0 | RESET_PWM | RESET_TIMER);
    clocks_early_init();
    // Static constructors.
    for (init_function* f = __init_array_start; f < __init_array_end; ++f) {
        (*f)();
    }
}
