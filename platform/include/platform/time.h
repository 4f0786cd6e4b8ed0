// Time base: a free-running microsecond counter and blocking sleeps.
#pragma once

#include "platform/types.h"

uint64_t time_us_64();
void sleep_ms(uint32_t ms);
void sleep_us(uint32_t us);
// Sleeps the core until an interrupt has been taken, if `still_idle()`
// holds; returns at once if not. The test runs with interrupts masked, so an
// interrupt that comes between it and the sleep still ends the sleep.
void sleep_until_interrupt_if(bool (*still_idle)(void));

// One deferred call: `callback` runs in interrupt context (TIMER alarm 1)
// `us` microseconds from now, at least 2. Arming again before it has run
// replaces the pending call and its time.
void call_after_us(uint32_t us, void (*callback)(void));
