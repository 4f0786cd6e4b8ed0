// The console's line-end translation, as bytes reach the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_common/line_ends.h"

namespace {

struct Wire {
    std::string bytes;
    std::vector<size_t> pieces;
};

void send(Line_End_Translator& t, Wire& wire, const std::string& text) {
    t.write(text.data(), text.size(), [&](const char* p, size_t n) {
        wire.bytes.append(p, n);
        wire.pieces.push_back(n);
    });
}

TEST(LineEnds, BareNewlinesGetTheirCarriageReturn) {
    struct Case {
        std::vector<std::string> writes;
        std::string wire;
    };
    const Case cases[] = {
        {{"reading\n"}, "reading\r\n"},
        {{"DEV_Module_Init OK \r", "\n"},
         "DEV_Module_Init OK \r\n"}, // puts: text, then its line end
        {{"a\r\n"}, "a\r\n"},
        {{"\n"}, "\r\n"},
        {{"\n\n"}, "\r\n\r\n"},
        {{"\r\r\n"}, "\r\r\n"}, // a "\r" of the caller's own is passed on, never removed
        {{"a\r", "b\n"}, "a\rb\r\n"},
        {{"x\r", "", "\n"}, "x\r\n"}, // an empty write leaves the last byte as it was
        {{"x\n", "\n"}, "x\r\n\r\n"},
        {{"no line end"}, "no line end"},
        {{""}, ""},
    };
    for (const Case& c : cases) {
        Line_End_Translator t;
        Wire wire;
        for (const auto& w : c.writes) {
            send(t, wire, w);
        }
        EXPECT_EQ(wire.bytes, c.wire) << testing::PrintToString(c.writes);
    }
}

TEST(LineEnds, LongWritesGoOutInOrderInBoundedPieces) {
    std::string text;
    for (int i = 0; i < 50; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    text += std::string(200, '\n');
    std::string expected;
    for (char c : text) {
        if (c == '\n') {
            expected += '\r';
        }
        expected += c;
    }
    Line_End_Translator t;
    Wire wire;
    send(t, wire, text);
    EXPECT_EQ(wire.bytes, expected);
    for (size_t n : wire.pieces) {
        EXPECT_GT(n, 0u);
        EXPECT_LE(n, Line_End_Translator::CHUNK);
    }
}

} // namespace
