// The clock's seed from the build date and time texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/Compile_time.h"

namespace {

struct SeedCase {
    const char* date;
    const char* time;
    DS3231_Time expected;
};

TEST(CompileTime, BuildTextsGiveTheRecord) {
    const SeedCase cases[] = {
        {"Dec  3 2022", "18:02:14", {2022, 12, 3, 6, 18, 2, 14}},
        // January and February use the year before for the weekday only.
        {"Jan  1 2023", "00:00:00", {2023, 1, 1, 0, 0, 0, 0}},
        {"Feb 29 2024", "23:59:59", {2024, 2, 29, 4, 23, 59, 59}},
        {"Mar  1 2000", "12:00:00", {2000, 3, 1, 3, 12, 0, 0}},
        // Leading zeros are decimal, not octal.
        {"Aug 19 2099", "08:09:05", {2099, 8, 19, 3, 8, 9, 5}},
    };
    for (const SeedCase& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        DS3231_Time t{};
        Get_Compile_Time_From(c.date, c.time, &t);
        EXPECT_EQ(t.year, c.expected.year);
        EXPECT_EQ(t.month, c.expected.month);
        EXPECT_EQ(t.day, c.expected.day);
        EXPECT_EQ(t.weekday, c.expected.weekday);
        EXPECT_EQ(t.hour, c.expected.hour);
        EXPECT_EQ(t.minute, c.expected.minute);
        EXPECT_EQ(t.second, c.expected.second);
    }
}

// Days since 1 January 1970 (a Thursday) by counting month lengths: an
// independent route to the day of the week.
long Days_Since_1970(int year, int month, int day) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    long days = 0;
    for (int y = 1970; y < year; ++y) {
        days += leap(y) ? 366 : 365;
    }
    for (int y = year; y < 1970; ++y) {
        days -= leap(y) ? 366 : 365;
    }
    for (int m = 1; m < month; ++m) {
        days += lengths[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    }
    return days + day - 1;
}

TEST(CompileTime, WeekdayOfEveryDateFrom1901To2099) {
    static constexpr const char* names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int checked = 0;
    for (int y = 1901; y <= 2099; ++y) {
        for (int m = 1; m <= 12; ++m) {
            const int days = lengths[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0);
            for (int d = 1; d <= days; ++d) {
                char text[32];
                snprintf(text, sizeof text, "%s %2d %d", names[m - 1], d, y);
                DS3231_Time t{};
                Get_Compile_Time_From(text, "00:00:00", &t);
                const long expected = ((Days_Since_1970(y, m, d) + 4) % 7 + 7) % 7;
                ASSERT_EQ(t.weekday, expected) << text;
                ASSERT_EQ(t.month, m) << text;
                ASSERT_EQ(t.day, d) << text;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 72684); // 199 years, 49 of them leap
}

TEST(CompileTime, MalformedTextsGiveDefinedRecords) {
    // Nonsense dates have no true weekday: any of 0..6 that the formula
    // gives for the stored fields.
    constexpr int8_t ANY = -1;
    struct Case {
        const char* date;
        const char* time;
        DS3231_Time expected;
    };
    const Case cases[] = {
        // No month of that name: January, weekday of 3 January 2022.
        {"Foo  3 2022", "18:02:14", {2022, 1, 3, 1, 18, 2, 14}},
        {"dec  3 2022", "18:02:14", {2022, 1, 3, 1, 18, 2, 14}},
        // An over-long name fills only the three-letter buffer; the rest
        // stops the scan, so day and year stay 0.
        {"Decembertooverlong 3 2022", "18:02:14", {0, 12, 0, ANY, 18, 2, 14}},
        // Empty texts.
        {"", "", {0, 1, 0, ANY, 0, 0, 0}},
        // Numbers too long for their field are cut at the field's width.
        {"Dec 123 20221", "123:456:789", {3, 12, 12, ANY, 12, 0, 0}},
        // A negative year still gives a weekday of 0..6.
        {"Dec  3 -999", "00:00:00", {-999, 12, 3, ANY, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " | " + c.time);
        DS3231_Time t{99, 99, 99, 99, 99, 99, 99};
        Get_Compile_Time_From(c.date, c.time, &t);
        EXPECT_EQ(t.year, c.expected.year);
        EXPECT_EQ(t.month, c.expected.month);
        EXPECT_EQ(t.day, c.expected.day);
        if (c.expected.weekday == ANY) {
            EXPECT_GE(t.weekday, 0);
            EXPECT_LE(t.weekday, 6);
            EXPECT_EQ(t.weekday, Compile_Time_Weekday(t.day, t.month, t.year));
        } else {
            EXPECT_EQ(t.weekday, c.expected.weekday);
        }
        EXPECT_EQ(t.hour, c.expected.hour);
        EXPECT_EQ(t.minute, c.expected.minute);
        EXPECT_EQ(t.second, c.expected.second);
    }
}

// The seed comes from this build's texts (the unit is recompiled on every
// build, so they are not compared with this file's own, which may be older).
TEST(CompileTime, SeedIsAValidCalendarInstant) {
    DS3231_Time t{};
    Get_Compile_Time(&t);
    EXPECT_GE(t.year, 2024);
    EXPECT_LE(t.year, 2099);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_EQ(t.weekday, Compile_Time_Weekday(t.day, t.month, t.year));
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    EXPECT_LE(t.second, 60);
}

} // namespace
