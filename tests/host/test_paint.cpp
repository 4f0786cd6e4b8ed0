// The image buffer: set-up, rotation, pixel formats, the pixel write and
// the clear.
#include <gtest/gtest.h>

#include <vector>

#include "gui/GUI_Paint.h"
#include "sim/board.h"

namespace {

// 135 x 240 pixels at two bytes each in RGB565. The packed formats fill only the front part, such
// as 17 x 240 = 4080 bytes at one bit per pixel.
constexpr size_t FRAME = 64800;
constexpr size_t GUARD = 64;
// Differs from the colours and fill bytes the tests store, so a stray write over a guard changes
// it.
constexpr uint8_t GUARD_BYTE = 0xA7;

// A frame with guard bytes on both sides, to see writes outside it.
class PaintTest : public ::testing::Test {
  protected:
    // Paint is a global that outlives each test, so it is zeroed here along with the buffer.
    // RotationAfterSetUp also calls this by hand to get a blank image for its next angle.
    void SetUp() override {
        sim::reset();
        Paint = {};
        memory.assign(FRAME + 2 * GUARD, GUARD_BYTE);
        std::fill(image(), image() + FRAME, 0);
    }
    uint8_t* image() { return memory.data() + GUARD; }
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
    void Expect_Guards_Intact() {
        for (size_t i = 0; i < GUARD; ++i) {
            ASSERT_EQ(memory[i], GUARD_BYTE) << "written before the image";
            ASSERT_EQ(memory[GUARD + FRAME + i], GUARD_BYTE) << "written after the image";
        }
    }
    // The order matters: Paint_NewImage puts the scale back to 2, so RGB565 has to be chosen after
    // it. Neither call clears the pixels, and tests that reuse the image zero it themselves.
    void Start_Rgb565(uint16_t rotate = ROTATE_0) {
        Paint_NewImage(image(), 135, 240, rotate, WHITE);
        Paint_SetScale(65);
    }
    // Stored (x, y) of the only non-zero pixel in a zeroed RGB565 image.
    std::pair<int, int> Where_Written() {
        // Byte offset i belongs to pixel i / 2, which is split into column and row by the stored
        // width: 64798 gives pixel 32399, so (134, 239). The result (-1, -1) means nothing was
        // written. Colour 0 cannot be seen this way, so callers draw with other values.
        int found = 0;
        std::pair<int, int> at{-1, -1};
        for (size_t i = 0; i < FRAME; i += 2) {
            if (image()[i] != 0 || image()[i + 1] != 0) {
                ++found;
                at = {static_cast<int>(i / 2 % 135), static_cast<int>(i / 2 / 135)};
            }
        }
        EXPECT_LE(found, 1);
        return at;
    }

    std::vector<uint8_t> memory;
};

TEST_F(PaintTest, NewImageSetsEveryFieldAndLeavesTheMemory) {
    // Values other than the defaults, so that the reset to scale 2 and mirror 0 shows below.
    Paint.Scale = 65;
    Paint.Mirror = 3;
    Paint_NewImage(image(), 135, 240, ROTATE_0, 0x1234);
    EXPECT_EQ(Paint.Image, image());
    EXPECT_EQ(Paint.Width, 135);
    EXPECT_EQ(Paint.Height, 240);
    EXPECT_EQ(Paint.MemWidth, 135);
    EXPECT_EQ(Paint.MemHeight, 240);
    EXPECT_EQ(Paint.RowCount, 240);
    EXPECT_EQ(Paint.Color, 0x1234);
    EXPECT_EQ(Paint.Rotate, 0);
    EXPECT_EQ(Paint.Mirror, 0);
    EXPECT_EQ(Paint.Scale, 2);
    // 135 one-bit pixels need 16.9 bytes, rounded up to 17.
    EXPECT_EQ(Paint.RowBytes, 17);
    // SetUp left zeros here. A set-up that filled the image with its colour 0x1234 would show.
    for (size_t i = 0; i < FRAME; ++i) {
        ASSERT_EQ(image()[i], 0);
    }
    struct Case {
        uint16_t rotate, width, height;
    };
    // An unknown angle is stored as given and swaps the sizes just as 90 and 270 do. Only 0 and
    // 180 keep 135 x 240 here.
    for (const Case c :
         {Case{90, 240, 135}, Case{180, 135, 240}, Case{270, 240, 135}, Case{45, 240, 135}}) {
        Paint_NewImage(image(), 135, 240, c.rotate, WHITE);
        EXPECT_EQ(Paint.Rotate, c.rotate);
        EXPECT_EQ(Paint.Width, c.width) << c.rotate;
        EXPECT_EQ(Paint.Height, c.height) << c.rotate;
    }
}

TEST_F(PaintTest, SetScaleAndSetRotateAcceptOnlyTheirValues) {
    Paint_NewImage(image(), 135, 240, ROTATE_0, WHITE);
    struct Case {
        uint16_t scale, row_bytes;
    };
    // Row lengths round up to whole bytes: 135 pixels take 67.5 bytes at four bits, so 68, and
    // 33.75 at two bits, so 34. Scale 65 comes last because the refused values below must leave
    // exactly that state.
    for (const Case c : {Case{16, 68}, Case{4, 34}, Case{2, 17}, Case{65, 270}}) {
        Paint_SetScale(c.scale);
        EXPECT_EQ(Paint.Scale, c.scale);
        EXPECT_EQ(Paint.RowBytes, c.row_bytes);
        EXPECT_EQ(Paint.RowCount, 240);
    }
    for (uint16_t bad : {0, 1, 3, 7, 8, 64, 66, 256}) {
        Paint_SetScale(bad);
        EXPECT_EQ(Paint.Scale, 65) << bad;
        EXPECT_EQ(Paint.RowBytes, 270) << bad;
    }
    // Refused here, although Paint_NewImage stores the same 45 without complaint.
    Paint_SetRotate(45);
    EXPECT_EQ(Paint.Rotate, 0);
    Paint_SetRotate(90);
    EXPECT_EQ(Paint.Rotate, 90);
    EXPECT_EQ(Paint.Width, 135) << "the drawing size stays as set up";
    EXPECT_EQ(Paint.Height, 240);
    Paint_SetRotate(360);
    EXPECT_EQ(Paint.Rotate, 90);
}

TEST_F(PaintTest, PixelsOfTheSystemImageLandHighByteFirstAndNeverOutside) {
    Start_Rgb565();
    // The last pixel starts at byte 2 x (239 x 135 + 134) = 64798, so its two bytes end the frame.
    Paint_SetPixel(134, 239, 0xBEEF);
    EXPECT_EQ(image()[64798], 0xBE);
    EXPECT_EQ(image()[64799], 0xEF);
    Paint_SetPixel(0, 0, 0x0518);
    EXPECT_EQ(image()[0], 0x05);
    EXPECT_EQ(image()[1], 0x18);
    std::vector<uint8_t> before(image(), image() + FRAME);
    // Points just past each edge, and 0xFFFF, which is what -1 becomes in 16 bits. Without a
    // column check (135, 0) would land on stored pixel (0, 1), inside the frame where no guard
    // sees it, hence the comparison with a full copy.
    for (auto [x, y] : {std::pair{135, 0}, {0, 240}, {135, 240}, {0xFFFF, 0}, {0, 0xFFFF}}) {
        Paint_SetPixel(static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0x1234);
    }
    EXPECT_EQ(std::vector<uint8_t>(image(), image() + FRAME), before);
    Expect_Guards_Intact();
}

TEST_F(PaintTest, RotationsMapDrawingPointsToStoredPixels) {
    struct Case {
        uint16_t rotate;
        uint16_t x, y;
        int sx, sy;
    };
    // The opposite corners pin each mapping. At 90 the stored point is (134 - y, x), at 180 it is
    // (134 - x, 239 - y), and at 270 it is (y, 239 - x). For 90, (239, 134) gives (0, 239).
    const Case cases[] = {
        {0, 0, 0, 0, 0},        {0, 134, 239, 134, 239}, {90, 0, 0, 134, 0},
        {90, 239, 134, 0, 239}, {180, 0, 0, 134, 239},   {180, 134, 239, 0, 0},
        {270, 0, 0, 0, 239},    {270, 239, 134, 134, 0},
    };
    for (const Case& c : cases) {
        // Where_Written expects a single non-zero pixel, so the one from the previous case has to
        // go first.
        std::fill(image(), image() + FRAME, 0);
        Start_Rgb565(c.rotate);
        Paint_SetPixel(c.x, c.y, 0xFFFF);
        EXPECT_EQ(Where_Written(), (std::pair<int, int>{c.sx, c.sy}))
            << "rotate " << c.rotate << " (" << c.x << ", " << c.y << ")";
    }
}

TEST_F(PaintTest, RotationAfterSetUpDropsPointsThatWrapOutsideTheImage) {
    // Set up upright, then turned: Width/Height no longer match the rotation,
    // and the 16-bit wrap of W - 1 - y must reject the excess.
    for (uint16_t rotate : {ROTATE_90, ROTATE_270}) {
        SetUp();
        Start_Rgb565(ROTATE_0);
        Paint_SetRotate(rotate);
        size_t drawn = 0;
        // The loop covers the upright 135 x 240 drawing area. At 90 a row of 135 or more makes 134
        // - y wrap, row 239 giving 65431. At 270 the stored column is y itself, which is then past
        // 134. Both ways 105 of the 240 rows are dropped.
        for (uint16_t y = 0; y < Paint.Height; ++y) {
            for (uint16_t x = 0; x < Paint.Width; ++x) {
                Paint_SetPixel(x, y, 0xFFFF);
            }
        }
        for (size_t i = 0; i < FRAME; i += 2) {
            // Adds one for each stored pixel, judged by its high byte alone, so two drawing points
            // that landed on the same pixel would lower the count.
            drawn += image()[i] == 0xFF;
        }
        // Only the 135 x 135 square whose mapping stays inside is drawn.
        EXPECT_EQ(drawn, 135u * 135u) << rotate;
        Expect_Guards_Intact();
    }
    Start_Rgb565(ROTATE_0);
    Paint_SetRotate(ROTATE_90);
    std::fill(image(), image() + FRAME, 0);
    Paint_SetPixel(0, 135, 0xFFFF); // W - 1 - 135 wraps to 65535
    EXPECT_EQ(Where_Written(), (std::pair<int, int>{-1, -1}));
}

TEST_F(PaintTest, UnknownRotationOrMirrorWritesNothing) {
    // Angle 45 sets up a 240 x 135 drawing area, so (0, 0) is within its size and only the angle
    // can be the reason for dropping it.
    Start_Rgb565(45);
    Paint_SetPixel(0, 0, 0xFFFF);
    EXPECT_EQ(Where_Written(), (std::pair<int, int>{-1, -1}));
    Start_Rgb565(ROTATE_0);
    // Set directly in the global, and after Start_Rgb565, because Paint_NewImage puts Mirror back
    // to 0.
    Paint.Mirror = 4;
    Paint_SetPixel(0, 0, 0xFFFF);
    EXPECT_EQ(Where_Written(), (std::pair<int, int>{-1, -1}));
}

TEST_F(PaintTest, MirrorsFlipAfterTheRotation) {
    struct Case {
        uint16_t rotate, mirror;
        int sx, sy; // where drawing point (10, 20) is stored
    };
    // Mirror 1 flips the stored column, 2 the stored row, and 3 both. At 90 the point (10, 20)
    // first becomes (114, 10), and mirror 1 then makes it (20, 10). Rotation 180 and mirror 3
    // cancel out.
    const Case cases[] = {
        {0, 0, 10, 20},   {0, 1, 124, 20}, {0, 2, 10, 219},
        {0, 3, 124, 219}, {90, 1, 20, 10}, {180, 3, 10, 20},
    };
    for (const Case& c : cases) {
        std::fill(image(), image() + FRAME, 0);
        Start_Rgb565(c.rotate);
        Paint.Mirror = c.mirror;
        Paint_SetPixel(10, 20, 0x0001);
        EXPECT_EQ(Where_Written(), (std::pair<int, int>{c.sx, c.sy}))
            << "rotate " << c.rotate << " mirror " << c.mirror;
    }
}

TEST_F(PaintTest, PackedFormatsChangeOnlyTheirPixelsBits) {
    Paint_NewImage(image(), 135, 240, ROTATE_0, WHITE);

    Paint_SetScale(4);
    // The neighbours hold a mix of set and clear bits, so a write that spills into them shows
    // either way.
    image()[0] = 0b10'01'10'01;
    Paint_SetPixel(1, 0, 0x0007); // level 3 in bits 5-4
    EXPECT_EQ(image()[0], 0b10'11'10'01);
    Paint_SetPixel(3, 0, 0x0000);
    EXPECT_EQ(image()[0], 0b10'11'10'00);
    // Rows are 34 bytes at this scale, and four pixels share a byte, so x = 4 opens byte 1 of the
    // row. Only the two lowest bits of the colour count, and 0xFFFE ends in 10.
    Paint_SetPixel(4, 1, 0xFFFE); // second row, byte 1, bits 7-6: level 2
    EXPECT_EQ(image()[34 + 1], 0b10'00'00'00);

    Paint_SetScale(16);
    image()[68] = 0x00;
    // The even pixel takes the high half of the byte and the odd one the low half, each from the
    // colour's lowest four bits: 5 and C make 0x5C.
    Paint_SetPixel(0, 1, 0x00A5);
    Paint_SetPixel(1, 1, 0xFF3C);
    EXPECT_EQ(image()[68], 0x5C);
    Paint_SetPixel(0, 1, 0x0000);
    EXPECT_EQ(image()[68], 0x0C);

    // 1 bit: the colour's lowest bit, so 0xFFFF sets and 0x0000 clears.
    Paint_SetScale(2);
    image()[17 * 2] = 0x00;
    Paint_SetPixel(0, 2, 0xFFFF);
    Paint_SetPixel(7, 2, 0x0001);
    EXPECT_EQ(image()[17 * 2], 0x81);
    Paint_SetPixel(0, 2, 0x0000);
    // The lowest bit of 0x0002 is clear, so this non-zero colour draws a 0.
    Paint_SetPixel(3, 2, 0x0002);
    EXPECT_EQ(image()[17 * 2], 0x01);
    // 134 is 16 x 8 + 6, and the leftmost pixel of a byte is bit 7, so the sixth after it is bit
    // 1.
    Paint_SetPixel(134, 239, 0xFFFF); // last pixel: byte 16 of the last row, bit 1
    EXPECT_EQ(image()[17 * 239 + 16], 0x02);
}

TEST_F(PaintTest, ClearFillsExactlyTheStoredImageInEachFormat) {
    Start_Rgb565();
    Paint_Clear(0x1234);
    for (size_t i = 0; i < FRAME; i += 2) {
        ASSERT_EQ(image()[i], 0x12) << i;
        ASSERT_EQ(image()[i + 1], 0x34) << i;
    }
    Expect_Guards_Intact();

    Paint_Clear(WHITE);
    for (size_t i = 0; i < FRAME; ++i) {
        ASSERT_EQ(image()[i], 0xFF) << i;
    }

    struct Case {
        uint16_t scale, color;
        uint8_t byte;
        size_t bytes;
    };
    // At four bits the low half of the colour is doubled, so 0x00A5 fills with 0x55. At one bit
    // the whole low byte is the fill, so 0x00C3 gives striped bytes, while Paint_SetPixel would
    // use only its lowest bit.
    for (const Case c : {Case{16, 0x00A5, 0x55, 68 * 240}, Case{2, 0xFFFF, 0xFF, 17 * 240},
                         Case{4, 0xFFFF, 0xFF, 34 * 240}, Case{4, 0x1200, 0x00, 34 * 240},
                         Case{2, 0x00C3, 0xC3, 17 * 240}}) {
        // 0xEE is none of the expected fill bytes, so both a clear that stops early and one that
        // runs on past the format's size are seen.
        std::fill(image(), image() + FRAME, 0xEE);
        Paint_SetScale(c.scale);
        Paint_Clear(c.color);
        for (size_t i = 0; i < FRAME; ++i) {
            ASSERT_EQ(image()[i], i < c.bytes ? c.byte : 0xEE) << c.scale << " byte " << i;
        }
    }
    Expect_Guards_Intact();
}

TEST_F(PaintTest, ClearRowsFillsOnlyThoseStoredRowsClippedToTheImage) {
    struct Case {
        uint16_t scale, first, count;
        size_t row_bytes, from_row, to_row; // rows expected filled: [from_row, to_row)
    };
    // An end past row 240 is cut, so 235 + 100 fills rows 235 to 239. A start at or past 240, or a
    // count of 0, fills nothing, written as the empty range [0, 0). In the case 1000 + 65535 the
    // sum itself no longer fits in 16 bits.
    for (const Case c : {Case{65, 0, 8, 270, 0, 8}, Case{65, 146, 24, 270, 146, 170},
                         Case{65, 232, 8, 270, 232, 240}, Case{65, 235, 100, 270, 235, 240},
                         Case{65, 239, 1, 270, 239, 240}, Case{65, 240, 5, 270, 0, 0},
                         Case{65, 1000, 65535, 270, 0, 0}, Case{65, 10, 0, 270, 0, 0},
                         Case{2, 3, 4, 17, 3, 7}, Case{16, 200, 50, 68, 200, 240}}) {
        Start_Rgb565();
        Paint_SetScale(c.scale);
        std::fill(image(), image() + FRAME, 0xEE);
        Paint_Clear_Rows(0x12FF, c.first, c.count);
        for (size_t i = 0; i < FRAME; ++i) {
            const size_t row = i / c.row_bytes;
            const bool filled = i < 240 * c.row_bytes && row >= c.from_row && row < c.to_row;
            // RGB565 takes the colour high byte first; the packed formats
            // its low bits, here all ones.
            const uint8_t want = !filled ? 0xEE : (c.scale == 65 && i % 2 == 0) ? 0x12 : 0xFF;
            ASSERT_EQ(image()[i], want)
                << "scale " << c.scale << ", rows " << c.first << "+" << c.count << ", byte " << i;
        }
        Expect_Guards_Intact();
    }
}

TEST_F(PaintTest, ClearIsExactForAnySizeAndAlignment) {
    // The fill works in aligned words: images that start anywhere and end
    // anywhere must still get the pattern on exactly their own bytes.
    struct Size {
        uint16_t width, height, scale;
    };
    // The sizes give 42, 2, 10, 2 and 64800 bytes. The two-byte images are shorter than a
    // four-byte word, so they leave no room for a full one.
    for (const Size size :
         {Size{7, 3, 65}, Size{1, 1, 65}, Size{3, 5, 16}, Size{9, 1, 2}, Size{135, 240, 65}}) {
        // Four consecutive starts cover each remainder of a division by four, wherever the buffer
        // itself begins.
        for (size_t offset = 0; offset < 4; ++offset) {
            std::fill(memory.begin(), memory.end(), GUARD_BYTE);
            uint8_t* start = image() + offset;
            Paint_NewImage(start, size.width, size.height, ROTATE_0, WHITE);
            Paint_SetScale(size.scale);
            Paint_Clear(0xABCD);
            const size_t total = size_t{Paint.RowBytes} * Paint.RowCount;
            for (size_t i = 0; i < total; ++i) {
                // The byte order counts from the start of the image and not from the address, so
                // the high byte comes first at odd offsets too.
                const uint8_t want = size.scale == 65   ? (i % 2 ? 0xCD : 0xAB)
                                     : size.scale == 16 ? 0xDD
                                                        : 0xCD;
                ASSERT_EQ(start[i], want)
                    << size.width << "x" << size.height << " at +" << offset << " byte " << i;
            }
            EXPECT_EQ(start[-1], GUARD_BYTE);
            EXPECT_EQ(start[total], GUARD_BYTE);
        }
    }
}

TEST_F(PaintTest, NothingIsDrawnBeforeSetUpOrIntoAnEmptyImage) {
    // SetUp left Paint zeroed, so its image pointer is null and both calls have to return without
    // using it.
    Paint_SetPixel(0, 0, 0xFFFF);
    Paint_Clear(0xFFFF);
    // Now the memory is valid but there are no rows, so even (0, 0) lies outside.
    Paint_NewImage(image(), 135, 0, ROTATE_0, WHITE);
    Paint_SetScale(65);
    Paint_Clear(0xFFFF);
    Paint_SetPixel(0, 0, 0xFFFF);
    for (size_t i = 0; i < FRAME; ++i) {
        ASSERT_EQ(image()[i], 0) << i;
    }
}

} // namespace

namespace {

// A 16-bit image row holds at most 65535 bytes: an RGB565 image 32768 or
// more pixels wide would need more, and its row length would wrap. Such a
// format is refused and the image keeps the one it had; every pixel then
// lands inside the memory the caller sized for that format.
TEST(PaintWideImage, Rgb565RowThatDoesNotFitIsRefusedAndNothingLandsOutside) {
    Paint = {};
    // Exactly as large as RowBytes x RowCount would be with a wrapped row
    // length: 65519 x 2 = 131038, wrapped to 65502, times 2 rows.
    const size_t bytes = 131004;
    auto* memory = new uint8_t[bytes]();
    // At 90 the drawing area is 2 wide and 65519 high, while the stored image stays 65519 x 2.
    // That is why the points below have a small x and a large y.
    Paint_NewImage(memory, 65519, 2, ROTATE_90, 0);
    Paint_SetScale(65);
    EXPECT_EQ(Paint.Scale, 2) << "format kept";
    EXPECT_EQ(Paint.RowBytes, 8190);
    Paint_SetPixel(1, 0, 0xFFFF); // stored (65518, 1), the last byte of row 1
    Paint_SetPixel(0, 65518, 0xFFFF);
    // Wipes the first two pixels, so the check below sees one write made after the clear.
    Paint_Clear(0x00);
    Paint_SetPixel(1, 0, 0xFFFF);
    // 65518 is 8189 x 8 + 6, so this is the last byte of the second row, with the value 0x02.
    EXPECT_EQ(memory[8190 + 65518 / 8], 0x80 >> (65518 % 8));
    delete[] memory;

    struct Case {
        uint16_t width;
        bool accepted;
    };
    // 32767 pixels need 65534 bytes, which fits in 16 bits. 32768 need 65536, which would wrap to
    // 0.
    for (const Case c : {Case{32767, true}, Case{32768, false}, Case{65535, false}}) {
        const size_t rows_1bit = (c.width + 7u) / 8u;
        // Sized for the format that should be in force, so a pixel or clear that used the refused
        // one would run past the end.
        std::vector<uint8_t> one_row(c.accepted ? 2u * c.width : rows_1bit);
        Paint_NewImage(one_row.data(), c.width, 1, ROTATE_0, 0);
        Paint_SetScale(65);
        EXPECT_EQ(Paint.Scale, c.accepted ? 65 : 2) << c.width;
        EXPECT_EQ(Paint.RowBytes, c.accepted ? 2u * c.width : rows_1bit) << c.width;
        Paint_SetPixel(static_cast<uint16_t>(c.width - 1), 0, 0xFFFF);
        Paint_Clear(0xFFFF);
        // The packed formats always fit.
        for (uint16_t scale : {4, 16}) {
            // Only the format is set, with no drawing: at width 65535 the four-bit row needs 32768
            // bytes, and the buffer has 8192.
            Paint_SetScale(scale);
            EXPECT_EQ(Paint.Scale, scale);
        }
    }
    // Paint still points into a vector that is gone by now, so the global is emptied for whatever
    // test runs next.
    Paint = {};
}

} // namespace
