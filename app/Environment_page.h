// The environment page: readings, date and time in ASCII text.
#pragma once

#include <cstdint>

void Display_environment(uint8_t* image);
