// The committed font tables: records, codes, where the ink lies, padding.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "fonts/fonts.h"
#include "sim/board.h"

namespace {

// Sides are inclusive. They start inverted, so the first ink pixel sets all four through min and
// max, and a bitmap without ink keeps right at -1, which is what empty() tests.
struct Bounds {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

// The leftmost pixel is the top bit of its byte: x = 9 reads byte 1 of the row, shifted down by 6.
bool Bit(const uint8_t* bitmap, int row_bytes, int x, int y) {
    return (bitmap[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
}

// Ink of a glyph, looking at every bit of its rows (bits past the width too).
Bounds Ink(const uint8_t* bitmap, int width, int height) {
    const int row_bytes = (width + 7) / 8;
    Bounds b;
    for (int y = 0; y < height; ++y) {
        // A width of 17 takes 3 bytes a row, so x runs to 23 and a stray bit in columns 17 to 23
        // pushes right past the glyph's width.
        for (int x = 0; x < row_bytes * 8; ++x) {
            if (Bit(bitmap, row_bytes, x, y)) {
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        }
    }
    return b;
}

class FontTables : public ::testing::Test {
  protected:
    void SetUp() override { sim::reset(); }
};

// The range is half open, from inclusive and to exclusive; an empty range counts as zero.
bool Zero_From(const uint8_t* bytes, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(FontTables, GlyphRecordsHaveTheirBoxesAndAdvances) {
    EXPECT_EQ(Font96CN.Count, 10);
    EXPECT_EQ(Font96CN.NarrowWidth, 96);
    EXPECT_EQ(Font96CN.Width, 96);
    EXPECT_EQ(Font96CN.Height, 132);
    EXPECT_EQ(Font32CN.Count, 6);
    EXPECT_EQ(Font32CN.NarrowWidth, 32);
    EXPECT_EQ(Font32CN.Width, 48);
    EXPECT_EQ(Font32CN.Height, 45);
    // Entries follow one another directly.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&Font96CN.Table[1]) -
                  reinterpret_cast<const uint8_t*>(&Font96CN.Table[0]),
              1588);
}

TEST_F(FontTables, DigitsAreInCodeOrderInsideTheirInkArea) {
    for (int n = 0; n < Font96CN.Count; ++n) {
        const Font_GlyphEntry& e = Font96CN.Table[n];
        EXPECT_EQ(e.Code[0], '0' + n);
        EXPECT_EQ(e.Code[1], 0x00);
        const Bounds b = Ink(e.Bitmap, 96, 132);
        ASSERT_FALSE(b.empty()) << n;
        EXPECT_EQ(b.left, 2) << "digit " << n << " starts at the left";
        EXPECT_GE(b.top, 17) << n;
        EXPECT_LE(b.bottom, 115) << n;
        EXPECT_LE(b.right, 88) << n;
        // Rows of 96 pixels take 12 bytes, so everything from byte 1584 to the end of the array is
        // padding.
        EXPECT_TRUE(Zero_From(e.Bitmap, 132 * 12, sizeof e.Bitmap)) << n;
    }
    // The digits fill their area: the tallest reaches close to both ends.
    int top = 200, bottom = 0;
    // The limits above only keep ink from straying outwards. This pass takes the extremes over all
    // ten digits, so a set drawn too small fails as well.
    for (int n = 0; n < Font96CN.Count; ++n) {
        const Bounds b = Ink(Font96CN.Table[n].Bitmap, 96, 132);
        top = std::min(top, b.top);
        bottom = std::max(bottom, b.bottom);
    }
    EXPECT_LE(top, 19);
    EXPECT_GE(bottom, 113);
}

TEST_F(FontTables, LabelsCarryTheirGb2312CodesInsideTheirInkArea) {
    const uint8_t codes[6][2] = {{0xC4, 0xEA}, {0xD4, 0xC2}, {0xC8, 0xD5},
                                 {0xCA, 0xB1}, {0xB7, 0xD6}, {0xC3, 0xEB}};
    // Codes are compared by position, so reordering the table's entries fails here even if each
    // glyph keeps its own code.
    for (int n = 0; n < Font32CN.Count; ++n) {
        const Font_GlyphEntry& e = Font32CN.Table[n];
        EXPECT_EQ(e.Code[0], codes[n][0]) << n;
        EXPECT_EQ(e.Code[1], codes[n][1]) << n;
        const Bounds b = Ink(e.Bitmap, 48, 45);
        ASSERT_FALSE(b.empty()) << n;
        EXPECT_GE(b.left, 2) << n;
        EXPECT_LE(b.right, 41) << n;
        EXPECT_GE(b.top, 4) << n;
        EXPECT_LE(b.bottom, 40) << n;
        // Both fonts share one entry type, so these smaller glyphs, 45 rows of 6 bytes, leave
        // everything after byte 270 unused.
        EXPECT_TRUE(Zero_From(e.Bitmap, 45 * 6, sizeof e.Bitmap)) << n;
    }
}

TEST_F(FontTables, AsciiGlyphsStayWithinTheirWidthAndDiffer) {
    struct Case {
        const Font_Ascii* font;
        uint16_t width, height;
    };
    for (const Case c : {Case{&Font12, 7, 12}, Case{&Font16, 11, 16}, Case{&Font24, 17, 24}}) {
        const Font_Ascii& f = *c.font;
        ASSERT_EQ(f.Width, c.width);
        ASSERT_EQ(f.Height, c.height);
        ASSERT_NE(f.Table, nullptr);
        // Rows are padded to whole bytes: 17 by 24 gives 24 * 3 = 72 bytes a glyph, and 72 * 95 =
        // 6840 for the codes 0x20 to 0x7E.
        const size_t glyph_bytes = size_t{f.Height} * ((f.Width + 7u) / 8u);
        EXPECT_EQ(Font_Ascii_Table_Size(f.Width, f.Height), glyph_bytes * 95);
        std::set<std::vector<uint8_t>> seen;
        for (int ch = 0x20; ch <= 0x7E; ++ch) {
            const uint8_t* g = f.Table + (ch - 0x20) * glyph_bytes;
            const Bounds b = Ink(g, f.Width, f.Height);
            // The space must be blank. It is skipped before the insert below, which is why the set
            // ends at 94 and not 95.
            if (ch == ' ') {
                EXPECT_TRUE(b.empty()) << "space of " << f.Width;
                continue;
            }
            ASSERT_FALSE(b.empty()) << "'" << char(ch) << "' of " << f.Width;
            EXPECT_LT(b.right, f.Width) << "'" << char(ch) << "': bits beyond the width";
            // The set compares whole bitmaps by content, so a glyph copied to a second character
            // leaves the count short.
            seen.insert(std::vector<uint8_t>(g, g + glyph_bytes));
        }
        EXPECT_EQ(seen.size(), 94u) << "two characters share a glyph in font " << f.Width;
    }
}

} // namespace
