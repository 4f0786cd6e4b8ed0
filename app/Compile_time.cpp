#include "app/Compile_time.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int UNKNOWN_MONTH = 1;

int Month_Number(const char* name) {
    for (int k = 0; k < 12; ++k) {
        if (strcmp(name, MONTH_NAMES[k]) == 0) {
            return k + 1;
        }
    }
    return UNKNOWN_MONTH;
}

} // namespace

int Compile_Time_Weekday(int day, int month, int year) {
    // January and February count as months 13 and 14 of the year before.
    if (month == 1 || month == 2) {
        month += 12;
        year -= 1;
    }
    const int sum =
        day + 1 + 2 * month + (3 * (month + 1)) / 5 + year + year / 4 - year / 100 + year / 400;
    // A negative sum (only from nonsense input) still gives 0..6.
    return (sum % 7 + 7) % 7;
}

void Get_Compile_Time_From(const char* date_text, const char* time_text, DS3231_Time* time) {
    // Widths bound every item: the month buffer cannot overflow and no
    // number can leave the range of its field.
    char month_name[4] = {};
    int day = 0;
    int year = 0;
    sscanf(date_text, "%3s %2d %4d", month_name, &day, &year);
    int hour = 0;
    int minute = 0;
    int second = 0;
    sscanf(time_text, "%2d:%2d:%2d", &hour, &minute, &second);

    const int month = Month_Number(month_name);
    time->year = static_cast<int16_t>(year);
    time->month = static_cast<int8_t>(month);
    time->day = static_cast<int8_t>(day);
    time->weekday = static_cast<int8_t>(Compile_Time_Weekday(day, month, year));
    time->hour = static_cast<int8_t>(hour);
    time->minute = static_cast<int8_t>(minute);
    time->second = static_cast<int8_t>(second);
}

// The build scripts recompile this unit on every build, so these texts are
// always those of the current build.
void Get_Compile_Time(DS3231_Time* time) {
    Get_Compile_Time_From(__DATE__, __TIME__, time);
}
