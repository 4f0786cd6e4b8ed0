/*
 * Parses a date text and a time text into a Seed, finds weekdays in two independent ways, and
 * packs a Seed into the clock chip's bytes. Reader walks each text once and its failure flag
 * sticks, so after one bad field the later reads do nothing and their Seed fields keep the 0 they
 * started with. Seed_From_Texts takes its weekday from a congruence formula, while True_Weekday
 * counts days.
 */
#include "reference/build_text_reference.h"

#include <cstring>

namespace ref {

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool Digit(char c) {
    return c >= '0' && c <= '9';
}

struct Reader {
    const char* p;
    bool failed = false;

    void blanks() {
        while (Blank(*p))
            ++p;
    }
    // A word of up to `width` characters that are not blanks.
    bool word(char* out, int width) {
        if (failed)
            return false;
        blanks();
        if (*p == '\0')
            return failed = true, false;
        int n = 0;
        // Stops at `width` even inside a word: "January 5 2024" leaves "uary" for the day, which
        // then fails.
        while (n < width && *p != '\0' && !Blank(*p))
            out[n++] = *p++;
        out[n] = '\0';
        return true;
    }
    // A decimal number of up to `width` characters, the sign included.
    bool number(int* out, int width) {
        if (failed)
            return false;
        blanks();
        int used = 0;
        bool negative = false;
        // The sign uses up width: with width 2, "-12" reads as -1 and leaves the 2.
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
            ++used;
        }
        int value = 0, digits = 0;
        while (used < width && Digit(*p)) {
            value = value * 10 + (*p++ - '0');
            ++used;
            ++digits;
        }
        if (digits == 0)
            return failed = true, false;
        *out = negative ? -value : value;
        return true;
    }
    // Skips no blanks first, so "12 :30" fails at the blank.
    bool literal(char c) {
        if (failed)
            return false;
        if (*p != c)
            return failed = true, false;
        ++p;
        return true;
    }
};

constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 59 gives 5 * 16 + 9 = 0x59; values outside 0..99 are simply cut to one byte.
uint8_t Bcd(long long v) {
    return static_cast<uint8_t>(((v / 10) * 16 + v % 10) & 0xFF);
}

bool Leap(int y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

} // namespace

// `month` must be 1..12, as it indexes the table unchecked.
int Days_In_Month(int year, int month) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && Leap(year) ? 29 : days[month - 1];
}

int True_Weekday(int year, int month, int day) {
    long days = 0;
    for (int y = 1900; y < year; ++y)
        days += Leap(y) ? 366 : 365;
    for (int m = 1; m < month; ++m)
        days += Days_In_Month(year, m);
    days += day - 1;
    return static_cast<int>((1 + days) % 7); // 1 January 1900 was a Monday
}

Seed Seed_From_Texts(const char* date_text, const char* time_text) {
    Seed s{};
    char name[4] = {};
    Reader date{date_text};
    date.word(name, 3);
    date.number(&s.day, 2);
    date.number(&s.year, 4);
    Reader time{time_text};
    time.number(&s.hour, 2);
    time.literal(':');
    time.number(&s.minute, 2);
    time.literal(':');
    time.number(&s.second, 2);

    s.month = 1;
    for (int k = 0; k < 12; ++k) {
        if (strcmp(name, MONTHS[k]) == 0) {
            s.month = k + 1;
            break;
        }
    }
    // The seed's own rule (Zeller's congruence with Sunday as 0), taken to
    // 0..6 also for a negative sum.
    long long m = s.month, y = s.year;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the year's end.
    if (m <= 2) {
        m += 12;
        y -= 1;
    }
    // 1 January 2000 has m = 13 and y = 1999: 1 + 1 + 26 + 8 + 1999 + 499 - 19 + 4 = 2519, which
    // leaves 6, a Saturday.
    const long long sum = s.day + 1 + 2 * m + (3 * (m + 1)) / 5 + y + y / 4 - y / 100 + y / 400;
    s.weekday = static_cast<int>(((sum % 7) + 7) % 7);
    return s;
}

std::array<uint8_t, 8> Clock_Bytes(const Seed& s) {
    const bool next = s.year > 1999;
    const long long base = next ? 2000 : 1900;
    // December 2024 gives the month byte 0x92 and the year byte 0x24.
    return {0x00,
            Bcd(s.second),
            Bcd(s.minute),
            Bcd(s.hour),
            Bcd(s.weekday),
            Bcd(s.day),
            static_cast<uint8_t>((Bcd(s.month) + (next ? 0x80 : 0)) & 0xFF),
            Bcd(s.year - base)};
}

} // namespace ref
