// ASCII text drawing: glyph cells, line wrap and restart, number formatting.
//
// The tests draw with fonts of their own whose glyphs name their character:
// row 0 carries the code in columns 0..6 (bit 6 of the code at the left),
// row 1 is all ink, the rest is clear. Every row's padding bits beyond the
// cell width are set, and must never be drawn. The tables are heap blocks of
// exactly the font's size, so any read outside them stops the test under
// AddressSanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gui/GUI_Paint.h"

namespace {

constexpr uint16_t CANVAS = 0x1234; // what the image holds before drawing
constexpr uint16_t INK = 0x0000;
constexpr uint16_t PAPER = 0xFFFF;

class TestFont {
  public:
    TestFont(uint16_t width, uint16_t height)
        : row_bytes_((width + 7u) / 8u),
          table_(new uint8_t[Font_Ascii_Table_Size(width, height)]), font_{table_.get(), width,
                                                                           height} {
        const size_t glyph_bytes = row_bytes_ * height;
        for (unsigned g = 0; g < FONT_ASCII_GLYPHS; ++g) {
            const unsigned code = FONT_ASCII_FIRST + g;
            for (unsigned r = 0; r < height; ++r) {
                for (unsigned k = 0; k < row_bytes_ * 8u; ++k) {
                    bool ink;
                    if (k >= width) {
                        ink = true; // padding
                    } else if (r == 0) {
                        ink = k < 7 && ((code >> (6 - k)) & 1u) != 0;
                    } else {
                        ink = r == 1;
                    }
                    uint8_t& byte = table_[g * glyph_bytes + r * row_bytes_ + k / 8];
                    if (k % 8 == 0) {
                        byte = 0;
                    }
                    if (ink) {
                        byte = static_cast<uint8_t>(byte | (0x80u >> (k % 8)));
                    }
                }
            }
        }
    }
    const Font_Ascii* get() const { return &font_; }
    uint16_t width() const { return font_.Width; }
    uint16_t height() const { return font_.Height; }

  private:
    size_t row_bytes_;
    std::unique_ptr<uint8_t[]> table_;
    Font_Ascii font_;
};

// An RGB565 image of its own size on the heap, set up the way the system does.
class TextTest : public ::testing::Test {
  protected:
    void SetUp() override { Make_Image(135, 240); }

    void Make_Image(uint16_t width, uint16_t height) {
        width_ = width;
        height_ = height;
        image_.reset(new uint8_t[size_t{width} * height * 2]);
        Paint_NewImage(image_.get(), width, height, ROTATE_0, WHITE);
        Paint_SetScale(65);
        Paint_SetRotate(ROTATE_0);
        Paint_Clear(CANVAS);
    }

    uint16_t Pixel(int x, int y) const {
        const size_t at = (size_t(y) * width_ + x) * 2;
        return static_cast<uint16_t>(image_[at] << 8 | image_[at + 1]);
    }

    // The character whose test glyph fills the cell at (x, y), or 0 when the
    // cell does not hold one glyph drawn in INK on PAPER.
    char Cell(int x, int y, const TestFont& font) const {
        unsigned code = 0;
        for (int k = 0; k < font.width(); ++k) {
            for (int r = 0; r < font.height(); ++r) {
                const uint16_t p = Pixel(x + k, y + r);
                const bool expect_ink = r == 1;
                if (r == 0) {
                    if (p != INK && p != PAPER) {
                        return 0;
                    }
                    if (k < 7 && p == INK) {
                        code |= 1u << (6 - k);
                    } else if (k >= 7 && p == INK) {
                        return 0;
                    }
                } else if (p != (expect_ink ? INK : PAPER)) {
                    return 0;
                }
            }
        }
        return static_cast<char>(code);
    }

    // The characters of one line of cells starting at (x, y).
    std::string Line(int x, int y, int count, const TestFont& font) const {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += Cell(x + i * font.width(), y, font);
        }
        return text;
    }

    // Bounding box of every pixel that no longer holds CANVAS.
    struct Box {
        int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    };
    Box Changed() const {
        Box b;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                if (Pixel(x, y) != CANVAS) {
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                }
            }
        }
        return b;
    }
    int Changed_Count() const {
        int n = 0;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                n += Pixel(x, y) != CANVAS;
            }
        }
        return n;
    }

    uint16_t width_ = 0;
    uint16_t height_ = 0;
    std::unique_ptr<uint8_t[]> image_;
    TestFont font7x12{7, 12};
    TestFont font11x16{11, 16};
    TestFont font17x24{17, 24};
};

// --- one character -------------------------------------------------------------

TEST_F(TextTest, CharacterWritesEveryCellPixelBackgroundFirstInItsArguments) {
    for (const TestFont* font : {&font7x12, &font11x16, &font17x24}) {
        Paint_Clear(CANVAS);
        Paint_DrawChar(10, 20, 'K', font->get(), /*background=*/0x07E0, /*foreground=*/0xF800);
        int ink = 0;
        for (int r = 0; r < font->height(); ++r) {
            for (int k = 0; k < font->width(); ++k) {
                const uint16_t p = Pixel(10 + k, 20 + r);
                const bool expect = r == 1 || (r == 0 && k < 7 && (('K' >> (6 - k)) & 1));
                EXPECT_EQ(p, expect ? 0xF800 : 0x07E0) << k << "," << r;
                ink += p == 0xF800;
            }
        }
        EXPECT_EQ(ink, font->width() + 4); // 'K' is 1001011
        // Exactly the cell: the set padding bits are not drawn.
        const Box b = Changed();
        EXPECT_EQ(b.left, 10);
        EXPECT_EQ(b.top, 20);
        EXPECT_EQ(b.right, 10 + font->width() - 1);
        EXPECT_EQ(b.bottom, 20 + font->height() - 1);
    }
}

TEST_F(TextTest, WhiteBackgroundIsPaintedOverAColouredArea) {
    Paint_Clear(0xF800);
    Paint_DrawString_EN(25, 50, "TEMP", font17x24.get(), INK, PAPER);
    for (int y = 50; y < 74; ++y) {
        for (int x = 25; x < 93; ++x) {
            EXPECT_NE(Pixel(x, y), 0xF800) << x << "," << y;
        }
    }
    EXPECT_EQ(Pixel(24, 50), 0xF800);
    EXPECT_EQ(Pixel(93, 73), 0xF800);
    EXPECT_EQ(Pixel(25, 74), 0xF800);
}

TEST_F(TextTest, CodesWithoutAGlyphDrawTheQuestionMarkAndStayInTheTable) {
    for (unsigned code : {0x00u, 0x01u, 0x1Fu, 0x7Fu, 0x80u, 0xC8u, 0xFFu}) {
        for (const TestFont* font : {&font7x12, &font17x24}) {
            Paint_Clear(CANVAS);
            Paint_DrawChar(0, 0, static_cast<uint8_t>(code), font->get(), PAPER, INK);
            EXPECT_EQ(Cell(0, 0, *font), '?') << code;
        }
    }
    // The table's first and last glyphs are in reach.
    Paint_DrawChar(0, 0, ' ', font17x24.get(), PAPER, INK);
    EXPECT_EQ(Cell(0, 0, font17x24), ' ');
    Paint_DrawChar(0, 0, '~', font17x24.get(), PAPER, INK);
    EXPECT_EQ(Cell(0, 0, font17x24), '~');
    Paint_DrawString_EN(0, 30,
                        "a\x01\xff"
                        "b",
                        font7x12.get(), INK, PAPER);
    EXPECT_EQ(Line(0, 30, 4, font7x12), "a??b");
}

TEST_F(TextTest, CharacterAtTheEdgesIsDrawnInPart) {
    Paint_DrawChar(130, 230, 'W', font17x24.get(), PAPER, INK); // 5 columns, 10 rows inside
    EXPECT_EQ(Changed_Count(), 5 * 10);
    const Box b = Changed();
    EXPECT_EQ(b.right, 134);
    EXPECT_EQ(b.bottom, 239);

    Paint_Clear(CANVAS);
    Paint_DrawChar(135, 0, 'W', font17x24.get(), PAPER, INK);
    Paint_DrawChar(0, 240, 'W', font17x24.get(), PAPER, INK);
    Paint_DrawChar(65535, 65535, 'W', font17x24.get(), PAPER, INK);
    EXPECT_EQ(Changed_Count(), 0);
}

// On an image as wide as the coordinates go, a cell that reaches past column
// 65535 is clipped there rather than wrapping to column 0.
TEST_F(TextTest, CellPastTheLastCoordinateDoesNotWrapToTheLeftEdge) {
    constexpr uint16_t kWidth = 65535;
    constexpr uint16_t kHeight = 24;
    constexpr size_t kRowBytes = (kWidth + 7) / 8;
    std::unique_ptr<uint8_t[]> wide(new uint8_t[kRowBytes * kHeight]);
    Paint_NewImage(wide.get(), kWidth, kHeight, ROTATE_0, WHITE); // 1 bit per pixel
    std::fill(wide.get(), wide.get() + kRowBytes * kHeight, 0x5A);

    Paint_DrawChar(65530, 0, 'W', font17x24.get(), PAPER, INK);
    Paint_DrawString_EN(65530, 0, "WW", font17x24.get(), INK, PAPER);
    for (size_t row = 0; row < kHeight; ++row) {
        for (size_t byte = 0; byte < kRowBytes - 1; ++byte) {
            ASSERT_EQ(wide[row * kRowBytes + byte], 0x5A) << "row " << row << " byte " << byte;
        }
    }
    Make_Image(135, 240);
}

// --- strings ---------------------------------------------------------------------

TEST_F(TextTest, HeadingsInTheLargeCellOccupyTheirColumns) {
    Paint_DrawString_EN(25, 50, "TEMP", font17x24.get(), INK, PAPER);
    Box b = Changed();
    EXPECT_EQ(b.left, 25);
    EXPECT_EQ(b.right, 92);
    EXPECT_EQ(b.top, 50);
    EXPECT_EQ(b.bottom, 73);
    EXPECT_EQ(Line(25, 50, 4, font17x24), "TEMP");

    Paint_Clear(CANVAS);
    Paint_DrawString_EN(25, 50, "PRESS", font17x24.get(), INK, PAPER);
    b = Changed();
    EXPECT_EQ(b.right, 109);
    EXPECT_EQ(Line(25, 50, 5, font17x24), "PRESS");
}

TEST_F(TextTest, LineWrapsToTheStartingColumn) {
    // 7 cells of 17 fit from x = 16 exactly (16 + 119 = 135); the 8th wraps.
    Paint_DrawString_EN(16, 10, "ABCDEFGHI", font17x24.get(), INK, PAPER);
    EXPECT_EQ(Line(16, 10, 7, font17x24), "ABCDEFG");
    EXPECT_EQ(Line(16, 34, 2, font17x24), "HI");
    EXPECT_EQ(Changed().left, 16);

    // From x = 120 no cell fits: every character, the first included, goes
    // one line lower at column 120 and is cut after column 134.
    Paint_Clear(CANVAS);
    Paint_DrawString_EN(120, 0, "AB", font17x24.get(), INK, PAPER);
    const Box b = Changed();
    EXPECT_EQ(b.left, 120);
    EXPECT_EQ(b.right, 134);
    EXPECT_EQ(b.top, 24);
    EXPECT_EQ(b.bottom, 71);
    EXPECT_EQ(Changed_Count(), 15 * 48);
    // The cut cells still carry the codes in their first 7 columns.
    EXPECT_EQ(Pixel(120 + 1, 24), PAPER); // 'A' = 1000001: column 0 and 6
    EXPECT_EQ(Pixel(120 + 0, 24), INK);
    EXPECT_EQ(Pixel(120 + 6, 24), INK);
    EXPECT_EQ(Pixel(120 + 5, 48), INK); // 'B' = 1000010: column 0 and 5
}

TEST_F(TextTest, TextPastTheBottomRestartsAtTheStartingPoint) {
    // Lines at y = 200 (ends at 223 < 240) and 224 would end at 247: the 8th
    // character goes back to (0, 200) over the first.
    Paint_DrawString_EN(0, 200, "ABCDEFGHIJ", font17x24.get(), INK, PAPER);
    EXPECT_EQ(Line(0, 200, 7, font17x24), "HIJDEFG");
    EXPECT_EQ(Changed().bottom, 223);

    // A line that ends exactly at the bottom stays.
    Paint_Clear(CANVAS);
    Paint_DrawString_EN(0, 192, "ABCDEFGHIJ", font17x24.get(), INK, PAPER);
    EXPECT_EQ(Line(0, 192, 7, font17x24), "ABCDEFG");
    EXPECT_EQ(Line(0, 216, 3, font17x24), "HIJ");
    EXPECT_EQ(Changed().bottom, 239);
}

TEST_F(TextTest, NothingIsDrawnFromOutsideOrForAnEmptyText) {
    Paint_DrawString_EN(135, 0, "A", font7x12.get(), INK, PAPER);
    Paint_DrawString_EN(0, 240, "A", font7x12.get(), INK, PAPER);
    Paint_DrawString_EN(0, 0, "", font7x12.get(), INK, PAPER);
    Paint_DrawString_EN(0, 0, nullptr, font7x12.get(), INK, PAPER);
    Paint_DrawNum(135, 0, 1.0, font7x12.get(), 2, INK, PAPER);
    EXPECT_EQ(Changed_Count(), 0);
}

// The pen runs in 16 bits but the edge tests compare full sums: a pen near
// 65535 does not wrap back into the image.
TEST_F(TextTest, EdgeTestsDoNotWrapAt16Bits) {
    constexpr uint16_t kWidth = 65535;
    constexpr size_t kRowBytes = (kWidth + 7) / 8;
    std::unique_ptr<uint8_t[]> wide(new uint8_t[kRowBytes * 48]);
    Paint_NewImage(wide.get(), kWidth, 48, ROTATE_0, WHITE);
    std::fill(wide.get(), wide.get() + kRowBytes * 48, 0x5A);
    // 65530 + 17 > 65535: each character wraps, then restarts at (65530, 0).
    Paint_DrawString_EN(65530, 0, "ABCD", font17x24.get(), INK, PAPER);
    for (size_t row = 0; row < 48; ++row) {
        for (size_t byte = 0; byte < kRowBytes - 1; ++byte) {
            ASSERT_EQ(wide[row * kRowBytes + byte], 0x5A) << "row " << row << " byte " << byte;
        }
    }
    Make_Image(135, 240);
}

// --- numbers ------------------------------------------------------------------------

struct NumCase {
    double value;
    uint16_t digits;
    const char* drawn;
};

TEST_F(TextTest, NumberIsFormattedWithOneMoreDecimalAndCut) {
    const NumCase cases[] = {
        {1.29, 1, "1.2"},       {4.56, 0, "4"},
        {7.96, 0, "8"},         {12, 0, "12"},
        {-3.25, 1, "-3.2"},     {25.08f, 2, "25.08"},
        {54.99707, 2, "54.99"}, {-3.5, 2, "-3.50"},
        {0.0, 0, "0"},          {-0.04, 1, "-0.0"},
        {2022, 0, "2022"},      {1900, 0, "1900"},
        {0.995, 2, "0.99"},     {-44330.0, 2, "-44330.00"},
        {99.9999, 2, "100.00"},
    };
    for (const NumCase& c : cases) {
        Paint_Clear(CANVAS);
        Paint_DrawNum(0, 0, c.value, font7x12.get(), c.digits, INK, PAPER);
        const int n = static_cast<int>(std::string(c.drawn).size());
        EXPECT_EQ(Line(0, 0, n, font7x12), c.drawn) << c.value << " / " << c.digits;
        EXPECT_EQ(Changed().right, 7 * n - 1) << c.value << ": nothing more is drawn";
    }
}

// Reads back a text of any length from a wide one-line image.
class LongNumberTest : public TextTest {
  protected:
    void SetUp() override { Make_Image(7 * 200, 12); }
    std::string Drawn() const {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            if (Pixel(i * 7, 1) == CANVAS) {
                break;
            }
            text += Cell(i * 7, 0, font7x12);
        }
        return text;
    }
};

TEST_F(LongNumberTest, LongTextsAreCutToWhatFitsAndNonFiniteValuesAreKept) {
    const double float_max = std::numeric_limits<float>::max();
    const NumCase cases[] = {
        {1e30, 2, "1000000000000000019884624838656.00"},
        {-float_max, 2, "-340282346638528859811704183484516925440.00"},
        {1.0 / 3.0, 20, "0.33333333333333331483"},
        // 309 digits before the point: the leading 63 characters.
        {1e308, 2, "100000000000000001097906362944045541740492309677311846336810682"},
        {-1e308, 0, "-10000000000000000109790636294404554174049230967731184633681068"},
        {1.5, 65535, "1.5000000000000000000000000000000000000000000000000000000000000"},
        {std::numeric_limits<double>::infinity(), 2, "inf"},
        {-std::numeric_limits<double>::infinity(), 0, "-inf"},
    };
    for (const NumCase& c : cases) {
        Paint_Clear(CANVAS);
        Paint_DrawNum(0, 0, c.value, font7x12.get(), c.digits, INK, PAPER);
        EXPECT_EQ(Drawn(), c.drawn) << c.value << " / " << c.digits;
    }
    Paint_Clear(CANVAS);
    Paint_DrawNum(0, 0, std::nan(""), font7x12.get(), 2, INK, PAPER);
    EXPECT_EQ(Drawn().substr(Drawn().size() - 3), "nan");
}

} // namespace

namespace {

// Random images, positions, bytes and numbers on heap blocks of exactly the
// image's size: under AddressSanitizer any write outside the image, or read
// outside a glyph table, stops the test.
TEST(TextFuzz, NothingIsWrittenOutsideTheImageOrReadOutsideTheTables) {
    std::mt19937 rng(1203);
    auto below = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const TestFont odd_font(13, 5);
    const Font_Ascii* fonts[] = {&Font12, &Font16, &Font24, odd_font.get()};
    const uint16_t rotations[] = {ROTATE_0, ROTATE_90, ROTATE_180, ROTATE_270};
    auto coordinate = [&](uint16_t size) {
        switch (below(3)) {
        case 0:
            return static_cast<uint16_t>(below(65536));
        case 1:
            return static_cast<uint16_t>(size > 30 ? size - 30 + below(60) : below(60));
        default:
            return static_cast<uint16_t>(below(size + 1u));
        }
    };
    for (int i = 0; i < 3000; ++i) {
        const uint16_t w = static_cast<uint16_t>(1 + below(300));
        const uint16_t h = static_cast<uint16_t>(1 + below(300));
        std::unique_ptr<uint8_t[]> image(new uint8_t[size_t{w} * h * 2]);
        Paint_NewImage(image.get(), w, h, rotations[below(4)], WHITE);
        Paint_SetScale(65);
        Paint_SetRotate(rotations[below(4)]);
        const Font_Ascii* font = fonts[below(std::size(fonts))];

        char text[24];
        const uint32_t length = below(sizeof text);
        for (uint32_t k = 0; k < length; ++k) {
            text[k] = static_cast<char>(1 + below(255));
        }
        text[length] = '\0';
        Paint_DrawString_EN(coordinate(w), coordinate(h), text, font, INK, PAPER);
        Paint_DrawChar(coordinate(w), coordinate(h), static_cast<uint8_t>(below(256)), font, PAPER,
                       INK);

        const double values[] = {std::ldexp(static_cast<double>(rng()), int(below(2100)) - 1074),
                                 -std::ldexp(static_cast<double>(rng()), int(below(200)) - 100),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::max()};
        const uint16_t digits = static_cast<uint16_t>(below(8) == 0 ? below(400) : below(6));
        Paint_DrawNum(coordinate(w), coordinate(h), values[below(std::size(values))], font, digits,
                      INK, PAPER);
    }
}

} // namespace
