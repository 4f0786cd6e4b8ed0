/*
 * Simulates the clock chip without a running timer: catch_up() replays the whole seconds passed on
 * the virtual clock when a transfer starts or when reg(), set_reg() or time_registers() is called.
 * Bus callbacks and test accessors share regs_ and second_started_us_, so both work on one
 * calendar. In a write transfer the first byte sets pointer_ and later bytes go through set_reg();
 * a read transfer continues from wherever pointer_ was left.
 */
#include "support/ds3231_model.h"

namespace {

constexpr uint8_t SECONDS = 0x00, MINUTES = 0x01, HOURS = 0x02, DAY = 0x03, DATE = 0x04,
                  MONTH = 0x05, YEAR = 0x06, CONTROL = 0x0E, STATUS = 0x0F, TEMP_MSB = 0x11;
constexpr uint8_t CENTURY = 0x80;
constexpr uint64_t US_PER_SECOND = 1000000;

// Packs 0..99 into two decimal digits, so 59 becomes 0x50 | 9 = 0x59; plain() reverses it.
uint8_t bcd(int v) {
    return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}
int plain(uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}

int days_in_month(int month, int year_in_century) {
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && year_in_century % 4 == 0) {
        return 29; // the chip's leap rule: every fourth year, valid to 2100
    }
    // set_reg() can store an impossible month, so a value outside 1..12 counts as 31 days instead
    // of indexing past the table.
    return month >= 1 && month <= 12 ? days[month - 1] : 31;
}

} // namespace

Ds3231Model::Ds3231Model() {
    // Power-on: oscillator-stop flag and 32 kHz output enabled, 25 degC.
    regs_[CONTROL] = 0x1C;
    regs_[STATUS] = 0x88;
    regs_[TEMP_MSB] = 25;
    regs_[DAY] = 1;
    regs_[DATE] = 1;
    regs_[MONTH] = 1;
    second_started_us_ = sim::now_us();
    set_present(true);
}

Ds3231Model::~Ds3231Model() {
    set_present(false);
}

void Ds3231Model::set_present(bool present) {
    // Acting only on a change keeps repeated calls from attaching or detaching twice, as when the
    // destructor follows set_present(false).
    if (present && !present_) {
        sim::attach_i2c(ADDRESS, this);
    } else if (!present && present_) {
        sim::detach_i2c(ADDRESS);
    }
    present_ = present;
}

uint8_t Ds3231Model::reg(uint8_t index) {
    catch_up();
    return regs_.at(index);
}

void Ds3231Model::set_reg(uint8_t index, uint8_t value) {
    catch_up();
    regs_.at(index) = value;
    // Writing the seconds restarts the current second, so the next tick comes a full 1000000 us
    // later; other registers leave that phase alone.
    if (index == SECONDS) {
        second_started_us_ = sim::now_us();
    }
}

void Ds3231Model::set_time(int year, int month, int day, int weekday, int hour, int minute,
                           int second) {
    // No catch_up() is needed first: all seven registers are overwritten and the elapsed time is
    // discarded below. Year 2024 is stored as 0x24 with CENTURY set, 1999 as 0x99 without it.
    regs_[SECONDS] = bcd(second);
    regs_[MINUTES] = bcd(minute);
    regs_[HOURS] = bcd(hour);
    regs_[DAY] = static_cast<uint8_t>(weekday & 7);
    regs_[DATE] = bcd(day);
    regs_[MONTH] = static_cast<uint8_t>(bcd(month) | (year >= 2000 ? CENTURY : 0));
    regs_[YEAR] = bcd(year % 100);
    second_started_us_ = sim::now_us();
}

std::array<uint8_t, 7> Ds3231Model::time_registers() {
    catch_up();
    std::array<uint8_t, 7> out{};
    for (uint8_t i = 0; i < 7; ++i) {
        out[i] = regs_[i];
    }
    return out;
}

void Ds3231Model::catch_up() {
    const uint64_t now = sim::now_us();
    if (now < second_started_us_) {
        // The board was reset under the model: its clock restarted at 0.
        second_started_us_ = now;
    }
    while (now - second_started_us_ >= US_PER_SECOND) {
        // Stepping by whole seconds keeps the fraction: after 2.5 s there are two ticks, and 0.5 s
        // still counts towards the third.
        second_started_us_ += US_PER_SECOND;
        tick_one_second();
    }
}

// BCD counting with carries as the chip's timekeeping does (24-hour scale).
void Ds3231Model::tick_one_second() {
    int s = plain(regs_[SECONDS] & 0x7F) + 1;
    if (s < 60) {
        regs_[SECONDS] = bcd(s);
        return;
    }
    regs_[SECONDS] = 0;
    int m = plain(regs_[MINUTES] & 0x7F) + 1;
    if (m < 60) {
        regs_[MINUTES] = bcd(m);
        return;
    }
    regs_[MINUTES] = 0;
    int h = plain(regs_[HOURS] & 0x3F) + 1;
    if (h < 24) {
        regs_[HOURS] = bcd(h);
        return;
    }
    regs_[HOURS] = 0;
    // The weekday runs 1..7 independently of the date: 7 % 7 + 1 gives 1.
    regs_[DAY] = static_cast<uint8_t>(regs_[DAY] % 7 + 1);
    const int year = plain(regs_[YEAR]);
    const int month = plain(regs_[MONTH] & 0x1F);
    int d = plain(regs_[DATE] & 0x3F) + 1;
    if (d <= days_in_month(month, year)) {
        regs_[DATE] = bcd(d);
        return;
    }
    regs_[DATE] = 1;
    const uint8_t century = regs_[MONTH] & CENTURY;
    if (month < 12) {
        regs_[MONTH] = static_cast<uint8_t>(bcd(month + 1) | century);
        return;
    }
    if (year < 99) {
        regs_[MONTH] = static_cast<uint8_t>(1 | century);
        regs_[YEAR] = bcd(year + 1);
        return;
    }
    // Year 99 rolls to 00 and flips the century flag, so 1999 (flag clear) becomes 2000 (flag
    // set).
    regs_[MONTH] = static_cast<uint8_t>(1 | (century ^ CENTURY));
    regs_[YEAR] = 0;
}

void Ds3231Model::start(bool repeated, bool read) {
    (void)repeated;
    ++transactions_;
    catch_up();
    expect_pointer_ = !read;
}

bool Ds3231Model::write(uint8_t byte) {
    if (expect_pointer_) {
        expect_pointer_ = false;
        pointer_ = byte < REGISTER_COUNT ? byte : 0;
        return true;
    }
    set_reg(pointer_, byte);
    pointer_ = static_cast<uint8_t>((pointer_ + 1) % REGISTER_COUNT);
    return true;
}

uint8_t Ds3231Model::read() {
    // Reads regs_ directly, without catch_up(), so a second that ends during a burst does not
    // change the bytes still to be read.
    const uint8_t value = regs_[pointer_];
    pointer_ = static_cast<uint8_t>((pointer_ + 1) % REGISTER_COUNT);
    return value;
}

void Ds3231Model::stop() {
    expect_pointer_ = false;
}
