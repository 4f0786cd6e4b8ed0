// The time and date pages: what each of the six panels shows for one reading
// of the clock.
#include <gtest/gtest.h>

#include <cstring>

#include "app/Clock_pages.h"
#include "support/clock_fixture.h"

namespace {

constexpr const char* TIME_UNITS[3] = {label::SECOND, label::MINUTE, label::HOUR};
constexpr const char* DATE_UNITS[3] = {label::DAY, label::MONTH, label::YEAR};

class ClockPagesTest : public ClockTest {};

// Guards every comparison below: the fonts draw ten distinct digits and six
// distinct labels, so matching a reference frame means something.
TEST_F(ClockPagesTest, FontsHoldEveryDigitAndUnit) {
    const std::vector<uint8_t> blank = Reference("", nullptr);
    std::vector<std::vector<uint8_t>> seen{blank};
    for (int d = 0; d <= 9; ++d) {
        seen.push_back(Reference(std::to_string(d), nullptr));
    }
    for (const char* unit :
         {label::SECOND, label::MINUTE, label::HOUR, label::DAY, label::MONTH, label::YEAR}) {
        seen.push_back(Reference("", unit));
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        for (size_t j = i + 1; j < seen.size(); ++j) {
            EXPECT_TRUE(seen[i] != seen[j]) << "references " << i << " and " << j << " are equal";
        }
    }
}

TEST_F(ClockPagesTest, TimePageShowsHoursMinutesSecondsFromPanelFiveDown) {
    struct Case {
        int hour, minute, second;
        int digits[6];
    };
    const Case cases[] = {
        {18, 2, 14, {4, 1, 2, 0, 8, 1}},
        {0, 0, 0, {0, 0, 0, 0, 0, 0}},
        {23, 59, 59, {9, 5, 9, 5, 3, 2}},
        {9, 7, 5, {5, 0, 7, 0, 9, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << ":" << c.second);
        clock->set_time(2022, 12, 3, 6, c.hour, c.minute, c.second);
        Display_time_hms(image);
        Expect_Panels(c.digits, TIME_UNITS);
    }
}

TEST_F(ClockPagesTest, DatePageShowsTwoDigitYearMonthDay) {
    struct Case {
        int year, month, day;
        int digits[6];
    };
    const Case cases[] = {
        {2022, 12, 3, {3, 0, 2, 1, 2, 2}},
        {2000, 1, 1, {1, 0, 1, 0, 0, 0}},
        {1999, 10, 31, {1, 3, 0, 1, 9, 9}},
        {2099, 2, 28, {8, 2, 2, 0, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        clock->set_time(c.year, c.month, c.day, 0, 12, 0, 0);
        Display_time_ymd(image);
        Expect_Panels(c.digits, DATE_UNITS);
    }
}

TEST_F(ClockPagesTest, AbsentClockShowsZeroOnEveryPanel) {
    clock->set_present(false);
    const int zeros[6] = {0, 0, 0, 0, 0, 0};
    Display_time_hms(image);
    Expect_Panels(zeros, TIME_UNITS);
    Display_time_ymd(image);
    Expect_Panels(zeros, DATE_UNITS);
}

// One reading serves all six panels: a second that ticks over while the page
// is being sent changes nothing on it.
TEST_F(ClockPagesTest, OneClockReadPerPage) {
    clock->set_time(2022, 12, 31, 6, 23, 59, 59);
    sim::advance_us(999999);
    sim::add_spi_listener([](const sim::SpiByte&) { sim::advance_us(1); });
    sim::clear_i2c_log();
    Display_time_hms(image);

    unsigned reads = 0;
    for (const auto& e : sim::i2c_log()) {
        if (e.op == sim::I2cOp::Address && e.read) {
            ++reads;
            EXPECT_EQ(e.addr, DS3231_ADDRESS);
        }
    }
    EXPECT_EQ(reads, 1u);
    EXPECT_EQ(clock->reg(0x02), 0x00); // the clock has gone on to midnight
    const int digits[6] = {9, 5, 9, 5, 3, 2};
    Expect_Panels(digits, TIME_UNITS);
}

} // namespace
