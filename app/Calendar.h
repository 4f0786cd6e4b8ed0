// Calendar checks and text of a clock record, shared by start-up's seed and
// the console's time command.
#pragma once

#include <cstddef>

#include "sensors/DS3231.h"

// Room for "YYYY-MM-DD HH:MM:SS" with any field values, and the terminator.
constexpr size_t CALENDAR_TEXT_BYTES = 32;

// A real Gregorian date of 1900..2099 (what the chip and its century bit can
// hold) and a time of day, 00:00:00..23:59:59. The weekday is not looked at.
bool Calendar_Valid(const DS3231_Time& t);
// Whether `a` comes before `b` (weekday not looked at).
bool Calendar_Before(const DS3231_Time& a, const DS3231_Time& b);
// The record as "YYYY-MM-DD HH:MM:SS"; fields outside their ranges are
// printed as they are.
void Calendar_Format(const DS3231_Time& t, char (&text)[CALENDAR_TEXT_BYTES]);
