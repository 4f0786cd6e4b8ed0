// The clock's seed: the date and time at which the image was built.
#pragma once

#include "sensors/DS3231.h"

void Get_Compile_Time(DS3231_Time* time);
