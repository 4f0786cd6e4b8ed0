// Console start-up. After stdio_init_all() the standard puts/printf reach the
// board's console, and lines typed on it are gathered for stdio_take_line.
#pragma once

#include "platform_common/console_input.h"

bool stdio_init_all();
// The oldest line typed on the console since the last call; false when no
// line has ended. Never waits; safe to call from the main loop at any time.
bool stdio_take_line(console::Line& line);
// Whether stdio_take_line has a line to give; also with interrupts masked.
bool stdio_line_waiting();
