// The clock's seed: the date and time at which the image was built.
#pragma once

#include "sensors/DS3231.h"

// Fills every field of `time` from the build date and time of this image.
void Get_Compile_Time(DS3231_Time* time);

// The same from any pair of texts in the forms "Mmm dd yyyy" and "hh:mm:ss".
// Fields that cannot be scanned are 0; a month name that is none of
// "Jan".."Dec" is taken as January, so the record stays a valid calendar
// date for the clock chip.
void Get_Compile_Time_From(const char* date_text, const char* time_text, DS3231_Time* time);

// Day of the week, 0 Sunday .. 6 Saturday, of a Gregorian date.
int Compile_Time_Weekday(int day, int month, int year);
