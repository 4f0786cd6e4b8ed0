// Start-up's clock seed: the build time into the clock chip, at every start
// (the default build) or only when the chip's own time cannot be trusted
// (an image built with CLOCK_KEEP_TIME).
#pragma once

#ifndef CLOCK_KEEP_TIME
#define CLOCK_KEEP_TIME 0
#endif

// How this image was built.
constexpr bool CLOCK_KEEPS_TIME = CLOCK_KEEP_TIME != 0;

// With keep_time false: one write of the build time, nothing printed.
// With keep_time true: the status register is read; the build time is
// written, and the oscillator-stop flag cleared with the other status bits
// written back as read, when that read fails, the flag is set, the chip's
// time cannot be read or is no calendar time, or it is earlier than the
// build time. Otherwise the chip keeps its time. Prints one line either way:
// "clock kept: YYYY-MM-DD HH:MM:SS\r" or
// "clock seeded from build time (<why>)\r".
void Clock_Seed_At_Start(bool keep_time);
