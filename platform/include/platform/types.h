// Integer types shared by the platform interface.
#pragma once

#include <cstddef>
#include <cstdint>

using uint = unsigned int;

// Result code of a bus transfer that did not finish in time.
constexpr int PICO_ERROR_TIMEOUT = -1;
// Result code of a bus transfer that the device did not acknowledge.
constexpr int PICO_ERROR_GENERIC = -2;
