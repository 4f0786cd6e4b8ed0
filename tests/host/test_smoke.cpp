/*
 * Passes if the simulator links and sim::reset() returns without crashing.
 */
#include <gtest/gtest.h>
#include "sim/board.h"
TEST(Smoke, Builds) { sim::reset(); SUCCEED(); }
