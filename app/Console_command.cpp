/*
 * Turns a typed line into a request, then carries the request out on the clock chip and prints the
 * answer. Parsing touches neither the bus nor the output, so every refusal is settled before the
 * chip is addressed. A line passes from the input through Console_Parse to Console_Answer, and a
 * time to be set reaches the chip only after its layout, year range and calendar date have been
 * checked.
 */
#include "app/Console_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/Calendar.h"
#include "app/Compile_time.h"
#include "config/DEV_Config.h"

namespace {

constexpr char COMMAND[] = "time";
constexpr size_t COMMAND_CHARS = sizeof COMMAND - 1;
// "time YYYY-MM-DD HH:MM:SS"
constexpr char SET_PATTERN[] = "time 9999-99-99 99:99:99";
constexpr size_t SET_CHARS = sizeof SET_PATTERN - 1;

constexpr const char* NOT_ANSWERING = "time: the clock chip does not answer";

// The number in `digits` characters from `at`; the pattern has already
// checked that they are digits.
int Number_At(const char* text, size_t at, size_t digits) {
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
        // Each step shifts the digits read so far one place to the left: "2024" gives 2, 20, 202,
        // 2024.
        value = value * 10 + (text[at + i] - '0');
    }
    return value;
}

bool Matches_Set_Pattern(const char* text, size_t length) {
    // The exact length is required first, so the loop below stays inside the line and trailing
    // characters are refused.
    if (length != SET_CHARS) {
        return false;
    }
    for (size_t i = 0; i < SET_CHARS; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A 9 in the pattern stands for any digit; every other character must match itself. "time
        // 2024/01/05 10:00:00" fails at index 9, where the pattern has a hyphen.
        if (SET_PATTERN[i] == '9' ? !digit : text[i] != SET_PATTERN[i]) {
            return false;
        }
    }
    return true;
}

Console_Request Refuse(const char* answer) {
    // The request holds only a pointer to the answer. The callers pass string literals, which
    // outlive it.
    return {Console_Action::refuse, {}, answer};
}

void Print_Time_Line(const char* prefix, const DS3231_Time& t) {
    char text[CALENDAR_TEXT_BYTES];
    Calendar_Format(t, text);
    printf("%s%s\r\n", prefix, text);
}

} // namespace

Console_Request Console_Parse(const console::Line& line) {
    // A fault is answered before the text is looked at, so a damaged line is never taken for a
    // command.
    switch (line.fault) {
    case console::Line_Fault::none:
        break;
    case console::Line_Fault::too_long:
        return Refuse("console: line too long (at most 48 characters)");
    case console::Line_Fault::not_printable:
        return Refuse("console: line refused: only printable ASCII is taken");
    case console::Line_Fault::lost:
        return Refuse("console: lines lost: they came faster than the clock reads them");
    }
    static_assert(console::LINE_CHARS == 48, "the answer above names the limit");

    const char* text = line.text.data();
    const size_t length = line.length;
    if (length == COMMAND_CHARS && memcmp(text, COMMAND, COMMAND_CHARS) == 0) {
        return {Console_Action::show_time, {}, nullptr};
    }
    // The length test comes first, so that the fifth character is read only when the line has one.
    // "timer" is an unknown command, while "time x" goes on and gets the answer about the layout.
    if (length <= COMMAND_CHARS || memcmp(text, COMMAND, COMMAND_CHARS) != 0 ||
        text[COMMAND_CHARS] != ' ') {
        return Refuse("console: unknown command (try: time, or time YYYY-MM-DD HH:MM:SS)");
    }
    if (!Matches_Set_Pattern(text, length)) {
        return Refuse("time: give the time as time YYYY-MM-DD HH:MM:SS");
    }
    DS3231_Time t{};
    // The offsets follow the pattern: "time " fills 0 to 4, so the year starts at 5, the month at
    // 10 and the hour at 16. Four digits are at most 9999 and two at most 99, so the casts keep
    // every value.
    const int year = Number_At(text, 5, 4);
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<int8_t>(Number_At(text, 10, 2));
    t.day = static_cast<int8_t>(Number_At(text, 13, 2));
    t.hour = static_cast<int8_t>(Number_At(text, 16, 2));
    t.minute = static_cast<int8_t>(Number_At(text, 19, 2));
    t.second = static_cast<int8_t>(Number_At(text, 22, 2));
    // Calendar_Valid would refuse these years as well; testing them here first lets the answer
    // name the limit.
    if (year < 1900 || year > 2099) {
        return Refuse("time: the clock chip holds the years 1900 to 2099 only");
    }
    if (!Calendar_Valid(t)) {
        return Refuse("time: no such date or time");
    }
    // Computed from fields already checked; 2024-01-01 gives 1, Monday.
    t.weekday = static_cast<int8_t>(Compile_Time_Weekday(t.day, t.month, t.year));
    return {Console_Action::set_time, t, nullptr};
}

void Console_Answer(const console::Line& line) {
    const Console_Request request = Console_Parse(line);
    switch (request.action) {
    case Console_Action::refuse:
        printf("%s\r\n", request.refusal);
        return;
    case Console_Action::show_time: {
        DS3231_Time now{};
        if (!DS3231_Read_now(&now)) {
            printf("%s\r\n", NOT_ANSWERING);
            return;
        }
        Print_Time_Line("time: ", now);
        return;
    }
    case Console_Action::set_time: {
        if (!DS3231_Set_All(request.time)) {
            printf("%s\r\n", NOT_ANSWERING);
            return;
        }
        // The time is now right: the oscillator-stop flag no longer applies.
        // A status that was not read is not written back.
        uint8_t status = 0;
        if (DS3231_Read_Status(&status)) {
            DS3231_Write_Status(static_cast<uint8_t>(status & ~DS3231_STATUS_OSF));
        }
        Print_Time_Line("time set: ", request.time);
        return;
    }
    }
}

void Console_Serve(void) {
    // No more than the input can hold, so that a terminal that never stops
    // sending cannot hold the pages up.
    console::Line line;
    // The count is tested before the read, so reaching the bound does not take a line from the
    // input and leave it unanswered.
    for (size_t n = 0; n <= console::QUEUED_LINES && DEV_Console_Read_Line(&line); ++n) {
        Console_Answer(line);
    }
}
