// The clock seed's reading of the build texts, done by hand: the date text
// as a month name of at most three characters, a day of at most two and a
// year of at most four characters, the time text as three numbers of at most
// two characters separated by colons, each number with an optional sign and
// blanks before it, exactly as the C library's formatted scan reads
// "%3s %2d %4d" and "%2d:%2d:%2d". A number that cannot be read leaves it and
// every later field 0; an unknown month name counts as January. Also the
// true day of the week by counting days, and the bytes the clock chip gets.
#pragma once

#include <array>
#include <cstdint>

namespace ref {

struct Seed {
    int year, month, day, weekday, hour, minute, second;
};

Seed Seed_From_Texts(const char* date_text, const char* time_text);

// 0 Sunday .. 6 Saturday, by counting days from Monday 1 January 1900;
// year 1900..2099, a real date.
int True_Weekday(int year, int month, int day);
int Days_In_Month(int year, int month);

// The eight bytes of the clock write: register 0, then seconds .. year in
// BCD, the century flag with the month for years after 1999.
std::array<uint8_t, 8> Clock_Bytes(const Seed& s);

} // namespace ref
