#include "app/Compile_time.h"

// Filled in with the build-time seed.
void Get_Compile_Time(DS3231_Time* time) { *time = DS3231_Time{1900, 1, 1, 1, 0, 0, 0}; }
