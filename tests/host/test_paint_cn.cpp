// Large-glyph text: lookup by one- and two-byte codes, advances, the
// transparent background, clipping and texts that end after a lead byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "gui/GUI_Paint.h"
#include "sim/board.h"

namespace {

// The two bytes differ, so ink stored in the wrong byte order would read back as 0x1805 and not
// match.
constexpr uint16_t INK = 0x0518;
constexpr int W = 135;
constexpr int H = 240;

class PaintCnTest : public ::testing::Test {
  protected:
    // Several tests call this again between cases to get back to white paper. The scale must be
    // set before the clear, because the clear fills by the current format.
    void SetUp() override {
        sim::reset();
        Paint = {};
        frame.assign(64800, 0);
        Paint_NewImage(frame.data(), W, H, ROTATE_0, WHITE);
        Paint_SetScale(65);
        Paint_Clear(WHITE);
    }
    // Reads the frame directly, high byte first, without going through Paint. It holds only for
    // the upright RGB565 image made in SetUp and does not check its range.
    uint16_t At(int x, int y) const {
        const size_t i = 2u * (static_cast<size_t>(y) * W + x);
        return static_cast<uint16_t>(frame[i] << 8 | frame[i + 1]);
    }
    // Rows of a glyph are padded to whole bytes and the leftmost pixel is the highest bit, so k =
    // 10 is bit 5 of the row's second byte. The entry is given by index, which keeps the expected
    // picture independent of the code lookup under test.
    static bool Bit(const Font_Glyph& font, int entry, int k, int r) {
        const int row_bytes = (font.Width + 7) / 8;
        return (font.Table[entry].Bitmap[r * row_bytes + k / 8] >> (7 - k % 8)) & 1;
    }
    // Every visible pixel equals what the listed glyph boxes make of a
    // `paper` image: ink in `ink`, clear bits in `clear` (or paper when the
    // background is transparent).
    struct Box {
        // The entry is an index into the font's table, and x and y are the top left corner of its
        // box.
        int entry, x, y;
    };
    void Expect_Image(const Font_Glyph& font, std::vector<Box> boxes, uint16_t paper, uint16_t ink,
                      bool transparent, uint16_t clear = 0) {
        int wrong = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                uint16_t want = paper;
                // Boxes are applied in the order listed, so a later one wins where they overlap.
                // With a transparent background its clear bits leave what an earlier box made of
                // the pixel. Parts of a box beyond the edge need no care, as only visible pixels
                // are visited.
                for (const Box& b : boxes) {
                    const int k = x - b.x;
                    const int r = y - b.y;
                    if (k < 0 || r < 0 || k >= font.Width || r >= font.Height) {
                        continue;
                    }
                    if (Bit(font, b.entry, k, r)) {
                        want = ink;
                    } else if (!transparent) {
                        want = clear;
                    }
                }
                // Every mismatch is counted but only the first five are reported, so a misplaced
                // glyph does not print thousands of lines.
                if (At(x, y) != want && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex
                                  << At(x, y) << ", expected 0x" << want;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    std::vector<uint8_t> frame;
};

TEST_F(PaintCnTest, ADigitDrawsItsGlyphBoxAndOnlyItsInk) {
    Paint_DrawString_CN(25, 50, "7", &Font96CN, INK, WHITE);
    Expect_Image(Font96CN, {{7, 25, 50}}, WHITE, INK, true);
    EXPECT_EQ(At(25 + 2, 50 + 17), WHITE) << "sanity: the box corner is clear";
}

TEST_F(PaintCnTest, PenAdvancesAndCutsGlyphsAtTheRightEdge) {
    Paint_DrawString_CN(25, 50, "12", &Font96CN, INK, WHITE);
    // The second digit starts at 25 + 96 = 121, which leaves 14 of its 96 columns on the image.
    Expect_Image(Font96CN, {{1, 25, 50}, {2, 121, 50}}, WHITE, INK, true);
    bool second_visible = false;
    for (int y = 50; y < 182; ++y) {
        for (int x = 121; x < W; ++x) {
            // Without this, a glyph whose first 14 columns were blank would let the comparison
            // above pass and say nothing about the cut.
            second_visible |= At(x, y) == INK;
        }
    }
    EXPECT_TRUE(second_visible) << "the 2 shows in columns 121 to 134";
}

TEST_F(PaintCnTest, TwoByteCodesSelectTheirLabels) {
    Paint_DrawString_CN(85, 170, "\xC3\xEB", &Font32CN, INK, WHITE); // 秒
    Expect_Image(Font32CN, {{5, 85, 170}}, WHITE, INK, true);
    SetUp();
    Paint_DrawString_CN(85, 170, "\xC4\xEA\xD4\xC2", &Font32CN, INK, WHITE); // 年月
    // A two-byte code advances by 48, so the second label starts at 133 and shows just two
    // columns.
    Expect_Image(Font32CN, {{0, 85, 170}, {1, 133, 170}}, WHITE, INK, true);
}

TEST_F(PaintCnTest, MissingCodesDrawNothingButAdvanceByTheirKind) {
    struct Case {
        const char* text;
        const Font_Glyph* font;
        std::vector<Box> boxes;
    };
    // Where a known code follows the missing one, its position reveals the advance. A missing pair
    // is skipped as a whole: after C4 EB the next code is read from C3, not from EB.
    const Case cases[] = {
        {"A7", &Font96CN, {{7, 0 + 96, 10}}},               // one-byte miss: 96
        {"A\xC4\xEA", &Font32CN, {{0, 0 + 32, 10}}},        // any one-byte in Font32CN: 32
        {"7", &Font32CN, {}},                               // digits are not labels
        {"\xB0\xA1\xC4\xEA", &Font32CN, {{0, 0 + 48, 10}}}, // two-byte miss: 48
        {"\xC4\xEB\xC3\xEB", &Font32CN, {{5, 0 + 48, 10}}}, // lead matches, second does not
        {"\xB7\xD6", &Font96CN, {}},                        // two-byte code in the digits
    };
    for (const Case& c : cases) {
        SetUp();
        Paint_DrawString_CN(0, 10, c.text, c.font, INK, WHITE);
        SCOPED_TRACE(c.text);
        Expect_Image(*c.font, c.boxes, WHITE, INK, true);
    }
}

TEST_F(PaintCnTest, OnlyABackgroundOfWhiteIsTransparent) {
    Paint_Clear(0x1111);
    Paint_DrawString_CN(25, 50, "8", &Font96CN, INK, 0xFFFF);
    Expect_Image(Font96CN, {{8, 25, 50}}, 0x1111, INK, true);

    Paint_Clear(0x1111);
    // One bit away from white is already an ordinary background, and the clear bits of the box are
    // painted with it.
    Paint_DrawString_CN(25, 50, "8", &Font96CN, INK, 0xFFFE);
    Expect_Image(Font96CN, {{8, 25, 50}}, 0x1111, INK, false, 0xFFFE);

    // A white foreground paints white ink as usual.
    Paint_Clear(BLACK);
    Paint_DrawString_CN(85, 170, "\xCA\xB1", &Font32CN, WHITE, BLACK); // 时
    Expect_Image(Font32CN, {{3, 85, 170}}, BLACK, WHITE, false, BLACK);
}

TEST_F(PaintCnTest, LabelOverTheDigitKeepsTheDigitUnderItsClearBits) {
    // The digit box covers columns 25 to 120 and rows 50 to 181, the label box columns 85 to 132
    // and rows 170 to 214. They share columns 85 to 120 of rows 170 to 181.
    Paint_DrawString_CN(25, 50, "0", &Font96CN, INK, WHITE);
    Paint_DrawString_CN(85, 170, "\xB7\xD6", &Font32CN, 0xF800, WHITE); // 分
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool in_label = x >= 85 && x < 133 && y >= 170 && y < 215;
            const bool label_ink = in_label && Bit(Font32CN, 4, x - 85, y - 170);
            const bool digit_ink =
                x >= 25 && x < 121 && y >= 50 && y < 182 && Bit(Font96CN, 0, x - 25, y - 50);
            // The label was drawn last, so its ink is asked for first. Expect_Image cannot be used
            // here, since it takes one ink colour for all boxes.
            const uint16_t want = label_ink ? 0xF800 : digit_ink ? INK : WHITE;
            ASSERT_EQ(At(x, y), want) << x << ", " << y;
        }
    }
}

TEST_F(PaintCnTest, GlyphsPastTheBottomAreCutWithoutWritingOutside) {
    // The frame is followed by 64 bytes that must keep their fill. From row 200 the glyphs would
    // reach row 331, and the second to fourth start at column 196 or later, right of the image.
    std::vector<uint8_t> guarded(64800 + 64, 0xA7);
    Paint_NewImage(guarded.data(), W, H, ROTATE_0, WHITE);
    Paint_SetScale(65);
    Paint_Clear(WHITE);
    Paint_DrawString_CN(100, 200, "8888", &Font96CN, INK, BLACK);
    for (size_t i = 64800; i < guarded.size(); ++i) {
        ASSERT_EQ(guarded[i], 0xA7) << i;
    }
    // The high byte is 0xFF for white paper and 0x05 for ink, so 0x00 proves that the black
    // background was painted here.
    EXPECT_EQ(guarded[2 * (239 * 135 + 134)], 0x00) << "the box is painted to the corner";
}

// A text that ends right after a lead byte: the lone byte counts as a
// two-byte code the font lacks; nothing past the terminator is read (the
// texts below sit in allocations of their exact size, so a read past them
// is an AddressSanitizer error).
TEST_F(PaintCnTest, ALeadByteBeforeTheTerminatorEndsTheText) {
    struct Case {
        std::vector<char> text;
        const Font_Glyph* font;
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {{'\xC4', 0}, &Font32CN, {}},
        {{'\xC3', '\xEB', '\xC4', 0}, &Font32CN, {{5, 0, 10}}},
        {{'7', '\x80', 0}, &Font96CN, {{7, 0, 10}}},
        {{'\xFF', 0}, &Font96CN, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        // An array of its own for each text, because a vector may hold spare capacity behind its
        // last element that would hide a read past the end.
        auto exact = std::make_unique<char[]>(c.text.size());
        std::memcpy(exact.get(), c.text.data(), c.text.size());
        Paint_DrawString_CN(0, 10, exact.get(), c.font, INK, WHITE);
        Expect_Image(*c.font, c.boxes, WHITE, INK, true);
    }
}

// A small font to see the lookup rules themselves.
constexpr Font_GlyphEntry TINY_TABLE[] = {
    {{'A', 0x55}, {0x80}}, // one-byte lookups ignore the second code byte
    {{'A', 0x00}, {0x40}}, // never reached for "A": the first match wins
    {{0xB0, 0xA1}, {0x20}},
    {{0xB0, 0xA1}, {0x10}},
};
// Four entries, an advance of 3 after a one-byte code, and a box 8 wide and 1 high.
constexpr Font_Glyph TINY = {TINY_TABLE, 4, 3, 8, 1};

TEST_F(PaintCnTest, LookupTakesTheFirstMatchAndOneByteCodesCompareOneByte) {
    // The literal is split because a hex escape takes in all the hex digits that follow it, and
    // the last A would become part of the code byte.
    Paint_DrawString_CN(0, 0,
                        "A\xB0\xA1"
                        "A",
                        &TINY, INK, WHITE);
    // 'A' at 0 (bit 7), the two-byte code at 3 (bit 5), 'A' at 11 (bit 7).
    for (int x = 0; x < 20; ++x) {
        // The pen moves 3 after the first A and 8, the box width, after the pair, so the last A is
        // at 11. The later duplicates would show as ink at 1 and 6 instead of 0 and 5.
        const bool ink = x == 0 || x == 3 + 2 || x == 11;
        EXPECT_EQ(At(x, 0), ink ? INK : WHITE) << x;
    }
}

TEST_F(PaintCnTest, ABoxLargerThanAnEntryDrawsNothing) {
    constexpr Font_Glyph HUGE_BOX = {TINY_TABLE, 4, 8, 200, 100}; // 2500 bytes a glyph
    // A black background makes any drawn part of the box visible. With white, its clear bits would
    // leave no trace.
    Paint_DrawString_CN(0, 0, "A", &HUGE_BOX, INK, BLACK);
    for (int x = 0; x < W; ++x) {
        ASSERT_EQ(At(x, 0), WHITE);
    }
}

// The box drawn bit by bit through Paint_SetPixel: what every drawing path
// must produce, whatever the image set-up.
void Reference_Box(uint16_t x, uint16_t y, const Font_GlyphEntry& glyph, const Font_Glyph& font,
                   uint16_t foreground, uint16_t background) {
    const int row_bytes = (font.Width + 7) / 8;
    for (int r = 0; r < font.Height; ++r) {
        for (int k = 0; k < font.Width; ++k) {
            const bool ink = (glyph.Bitmap[r * row_bytes + k / 8] >> (7 - k % 8)) & 1;
            // The sum wraps at 16 bits on purpose of the comparison: from x = 65530, column 6
            // lands on 0, so the rest of the glyph appears at the left edge. Points outside the
            // image are left for Paint_SetPixel to drop.
            const auto px = static_cast<uint16_t>(x + k);
            const auto py = static_cast<uint16_t>(y + r);
            if (ink) {
                Paint_SetPixel(px, py, foreground);
            } else if (background != 0xFFFF) {
                Paint_SetPixel(px, py, background);
            }
        }
    }
}

TEST_F(PaintCnTest, EverySetUpGivesWhatPaintSetPixelGives) {
    // Inside this test the name hides the fixture's SetUp method, so the loop below resets Paint
    // itself.
    struct SetUp {
        const char* name;
        size_t offset; // of the image in its buffer: 1 makes it start on an odd address
        uint16_t rotate_at_start, rotate, mirror, scale;
    };
    // The rows where the two angles differ have a drawing size that does not match the rotation,
    // so clipping by drawing size and clipping by stored size give different results there.
    const SetUp setups[] = {
        {"pages", 0, 0, 0, 0, 65},
        {"odd address", 1, 0, 0, 0, 65},
        {"set up turned, drawn upright", 0, 90, 0, 0, 65},
        {"set up upright, drawn turned", 0, 0, 90, 0, 65},
        {"180", 0, 180, 180, 0, 65},
        {"mirrored", 0, 0, 0, 1, 65},
        {"4-bit", 0, 0, 0, 0, 16},
    };
    struct Text {
        uint16_t x, y;
        const Font_Glyph* font;
        int entry;
        uint16_t background;
    };
    // The positions include a box cut at the right and the bottom (100, 200), one that wraps
    // (65530), one that ends exactly at the edge (39 + 96 = 135), and one at x = 200, which is
    // outside the upright image but within the 240 wide one.
    const Text texts[] = {
        {25, 50, &Font96CN, 8, 0xFFFF},   {25, 50, &Font96CN, 8, 0x1234},
        {85, 170, &Font32CN, 5, 0xFFFF},  {100, 200, &Font96CN, 0, 0xFFFF},
        {0, 230, &Font32CN, 1, 0x0000},   {65530, 10, &Font96CN, 4, 0xFFFF},
        {200, 100, &Font96CN, 3, 0xFFFF}, {39, 0, &Font96CN, 1, 0xFFFF},
    };
    // The extra 8 bytes make room for the odd start and are compared as well, so a write just past
    // the image also counts as a difference.
    std::vector<uint8_t> got(64800 + 8), want(64800 + 8);
    for (const SetUp& su : setups) {
        for (const Text& t : texts) {
            // Taken from the font's own table, so that the text names the entry that Reference_Box
            // gets by index.
            const char text[3] = {static_cast<char>(t.font->Table[t.entry].Code[0]),
                                  static_cast<char>(t.font->Table[t.entry].Code[1]), 0};
            for (auto* buffer : {&got, &want}) {
                // Both buffers start from the same fill, so pixels that neither path touches
                // compare equal.
                std::fill(buffer->begin(), buffer->end(), 0x5A);
                Paint = {};
                Paint_NewImage(buffer->data() + su.offset, 135, 240, su.rotate_at_start, WHITE);
                Paint_SetScale(su.scale);
                Paint_SetRotate(su.rotate);
                // Rotation and mirror are set after Paint_NewImage, which resets both.
                Paint.Mirror = su.mirror;
                if (buffer == &got) {
                    Paint_DrawString_CN(t.x, t.y, text, t.font, INK, t.background);
                } else {
                    Reference_Box(t.x, t.y, t.font->Table[t.entry], *t.font, INK, t.background);
                }
            }
            EXPECT_EQ(got, want) << su.name << ", entry " << t.entry << " at (" << t.x << ", "
                                 << t.y << ") background " << std::hex << t.background;
        }
    }
}

} // namespace
