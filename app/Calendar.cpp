/*
 * Checks, orders and prints clock records. The range check rests on a month-length table with the
 * leap-year rule folded in; comparison and printing take any field values, so a record need not
 * have passed the check first.
 */
#include "app/Calendar.h"

#include <cstdio>

namespace {

constexpr bool Leap_Year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int Days_In_Month(int year, int month) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && Leap_Year(year) ? 29 : days[month - 1];
}
static_assert(Days_In_Month(1900, 2) == 28 && Days_In_Month(2000, 2) == 29);

} // namespace

bool Calendar_Valid(const DS3231_Time& t) {
    // The month is tested before the day because Days_In_Month indexes its table with month - 1;
    // short-circuiting keeps 0 or 13 out of it.
    return t.year >= 1900 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= Days_In_Month(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
           t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

bool Calendar_Before(const DS3231_Time& a, const DS3231_Time& b) {
    // Most significant field first, so the first difference decides: 2023-12-31 against 2024-01-01
    // is settled by the year. Equal records give false.
    const int left[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int right[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    for (int i = 0; i < 6; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i];
        }
    }
    return false;
}

void Calendar_Format(const DS3231_Time& t, char (&text)[CALENDAR_TEXT_BYTES]) {
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
             t.minute, t.second);
}
