// Time base: a free-running microsecond counter and blocking sleeps.
#pragma once

#include "platform/types.h"

uint64_t time_us_64();
void sleep_ms(uint32_t ms);
