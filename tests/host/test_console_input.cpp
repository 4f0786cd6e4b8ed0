// Console input: bytes into lines, whatever the terminal sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_common/console_input.h"

namespace {

using console::Line;
using console::Line_Fault;

// Bytes go into a console::Input_Buffer through feed or feed_damaged, and finished lines come out
// through take, which returns false once nothing is waiting. Taken is a line reduced to its text
// and fault, so that whole sequences can be compared. The tests cover line ends, refused bytes,
// the length limit and a queue that overflows before anyone takes from it.
struct Taken {
    std::string text;
    Line_Fault fault;
    bool operator==(const Taken&) const = default;
};

std::vector<Taken> Feed_And_Take(const std::string& bytes) {
    console::Input_Buffer input;
    for (char c : bytes) {
        // Plain char may be signed, and the cast passes a byte such as 0xC3 on as 195 and not as a
        // negative number.
        input.feed(static_cast<uint8_t>(c));
    }
    std::vector<Taken> out;
    Line line;
    while (input.take(line)) {
        // The text must be terminated at its length, because readers may use it as a C string.
        EXPECT_EQ(line.text[line.length], '\0');
        out.push_back({std::string(line.text.data(), line.length), line.fault});
    }
    return out;
}

TEST(ConsoleInput, BytesBecomeLines) {
    const std::string longest(console::LINE_CHARS, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Taken> lines;
    };
    // An LF directly after a CR belongs to the same line end; in the other order the CR ends a
    // second, blank line, which is dropped. A refused byte is left out of the text but marks the
    // line, so "ti", a tab and "me" give "time" with a fault.
    const Case cases[] = {
        {"CR ends a line", "time\r", {{"time", Line_Fault::none}}},
        {"LF ends a line", "time\n", {{"time", Line_Fault::none}}},
        {"CR LF is one line end", "time\r\ntime\r\n", {{"time", {}}, {"time", {}}}},
        {"LF CR leaves a blank line, which asks for nothing", "a\n\rb\r", {{"a", {}}, {"b", {}}}},
        {"blank lines give nothing", "\r\n\r\n\n\r", {}},
        {"no line end yet: nothing", "time 2024", {}},
        {"spaces are kept", " time  \r", {{" time  ", {}}}},
        {"the longest line fits", longest + "\r", {{longest, {}}}},
        {"one more is too long; the start is kept",
         longest + "yz\r",
         {{longest, Line_Fault::too_long}}},
        {"a control byte refuses its line", "ti\tme\r", {{"time", Line_Fault::not_printable}}},
        {"DEL and bytes above 0x7E too",
         "a\x7f\rb\xc3\xa9\r",
         {{"a", Line_Fault::not_printable}, {"b", Line_Fault::not_printable}}},
        {"a NUL alone is still a line", std::string("\0\r", 2), {{"", Line_Fault::not_printable}}},
        {"not printable wins over too long",
         longest + "x\x01\r",
         {{longest, Line_Fault::not_printable}}},
        {"the next line starts clean",
         "\x01\rtime\r",
         {{"", Line_Fault::not_printable}, {"time", {}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Feed_And_Take(c.bytes), c.lines) << c.what;
    }
}

TEST(ConsoleInput, LinesBeyondTheQueueAreReportedOnceAsLost) {
    std::string bytes;
    // Nothing is taken while these are fed, so the queue fills and the last three lines find no
    // room.
    for (size_t i = 0; i < console::QUEUED_LINES + 3; ++i) {
        bytes += "line" + std::to_string(i) + "\r";
    }
    const std::vector<Taken> lines = Feed_And_Take(bytes);
    // The oldest lines are kept, and the three lost ones share a single extra entry that comes
    // after them.
    ASSERT_EQ(lines.size(), console::QUEUED_LINES + 1);
    for (size_t i = 0; i < console::QUEUED_LINES; ++i) {
        EXPECT_EQ(lines[i], (Taken{"line" + std::to_string(i), Line_Fault::none}));
    }
    EXPECT_EQ(lines.back(), (Taken{"", Line_Fault::lost}));
}

TEST(ConsoleInput, TakingMakesRoomAndADamagedByteRefusesOnlyItsLine) {
    console::Input_Buffer input;
    Line line;
    EXPECT_FALSE(input.take(line));
    for (char c : std::string("tim")) {
        input.feed(static_cast<uint8_t>(c));
    }
    // The damaged byte adds no text but marks the line in progress, so the line is refused
    // although the bytes around it are good.
    input.feed_damaged();
    input.feed('e');
    input.feed('\r');
    ASSERT_TRUE(input.take(line));
    EXPECT_EQ(line.fault, Line_Fault::not_printable);
    EXPECT_FALSE(input.take(line));
    // A damaged byte right after a CR: the LF that follows is a line end of
    // its own, and the damaged line is refused.
    input.feed('\r');
    input.feed_damaged();
    input.feed('\n');
    ASSERT_TRUE(input.take(line));
    EXPECT_EQ(line.fault, Line_Fault::not_printable);
    // The queue drained: it takes every line again.
    for (size_t i = 0; i < console::QUEUED_LINES; ++i) {
        input.feed('a');
        input.feed('\n');
    }
    for (size_t i = 0; i < console::QUEUED_LINES; ++i) {
        ASSERT_TRUE(input.take(line));
        EXPECT_EQ(line.fault, Line_Fault::none);
    }
    EXPECT_FALSE(input.take(line));
}

} // namespace
