// The panel model itself: decoding, window wrap, MADCTL mapping, reset and
// PNG output. Other tests trust it to tell what a panel shows.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/sim_fixture.h"
#include "support/st7789_model.h"

namespace {

class St7789ModelTest : public SimBoardTest {};
class St7789PngTest : public SimBoardTest {};

// Sends the code with the data flag false and the parameters with it true, so the panel logs one
// command however many parameters follow.
void Command(st7789::Panel& p, uint8_t code, std::vector<uint8_t> params = {}) {
    p.receive(code, false);
    for (uint8_t b : params) {
        p.receive(b, true);
    }
}

// Sends the high byte first, so 0x1234 goes out as 0x12, 0x34. No memory write command is sent
// here: the caller must issue 0x2C first, or the bytes count as parameters of whatever command
// came last.
void Pixels(st7789::Panel& p, std::vector<uint16_t> colors) {
    for (uint16_t c : colors) {
        p.receive(static_cast<uint8_t>(c >> 8), true);
        p.receive(static_cast<uint8_t>(c), true);
    }
}

TEST_F(St7789ModelTest, MemoryWritesFillTheWindowAndWrapToItsStart) {
    st7789::Panel p;
    // Start and end are two bytes each, high byte first, and both ends are inclusive: 10 to 11 is
    // two columns.
    Command(p, 0x2A, {0x00, 10, 0x00, 11});
    Command(p, 0x2B, {0x00, 20, 0x00, 21});
    EXPECT_EQ(p.window(), (st7789::Window{10, 11, 20, 21}));
    Command(p, 0x2C);
    // The window holds 2 x 2 pixels, filled along the row first: (10,20), (11,20), (10,21),
    // (11,21). The fifth pixel overwrites the 1 at (10,20).
    Pixels(p, {1, 2, 3, 4, 5});
    EXPECT_EQ(p.memory(10, 20), 5) << "the fifth pixel wrapped to the start";
    EXPECT_EQ(p.memory(11, 20), 2);
    EXPECT_EQ(p.memory(10, 21), 3);
    EXPECT_EQ(p.memory(11, 21), 4);
    EXPECT_EQ(p.memory(12, 20), 0);
    EXPECT_EQ(p.pixels_written(), 5u);
    Command(p, 0x2C); // a new memory write restarts at the window start
    Pixels(p, {9});
    EXPECT_EQ(p.memory(10, 20), 9);
    ASSERT_EQ(p.commands().size(), 4u);
    // Index 2 is the first memory write: five pixels of two bytes. The later 0x2C has its own
    // entry and does not add to this count.
    EXPECT_EQ(p.commands()[2].data_bytes, 10u);
}

TEST_F(St7789ModelTest, AccessControlMapsLandscapeOntoTheUprightGlass) {
    struct Case {
        uint8_t madctl;
        uint16_t column, row; // address the host writes
        int x, y;             // where it shows on the glass
    };
    // With 0x00 the glass begins at column 52, row 40, so (186, 279) shows at (134, 239). With
    // 0x70 the axes swap and one is mirrored: x = 187 - row and y = column - 40, so column 40, row
    // 53 shows at (134, 0).
    const Case cases[] = {
        {0x00, 52, 40, 0, 0},     {0x00, 186, 279, 134, 239}, {0x70, 40, 53, 134, 0},
        {0x70, 279, 187, 0, 239}, {0x70, 40, 187, 0, 0},
    };
    for (const Case& c : cases) {
        // A new panel for each case keeps the access control value and pixels of the previous one
        // out of the result.
        st7789::Panel p;
        Command(p, 0x36, {c.madctl});
        // The window starts at the address under test and ends at 0x013F = 319. Only its first
        // pixel is written, so the end just has to lie beyond the start.
        Command(p, 0x2A, {uint8_t(c.column >> 8), uint8_t(c.column), 0x01, 0x3F});
        Command(p, 0x2B, {uint8_t(c.row >> 8), uint8_t(c.row), 0x01, 0x3F});
        Command(p, 0x2C);
        Pixels(p, {0x1234});
        EXPECT_EQ(p.pixel(c.x, c.y), 0x1234) << "MADCTL 0x" << std::hex << int(c.madctl) << std::dec
                                             << " (" << c.column << ", " << c.row << ")";
    }
}

TEST_F(St7789ModelTest, ParametersAndStateCommandsAreRecorded) {
    st7789::Panel p;
    p.receive(0x55, true); // data before any command: dropped
    EXPECT_TRUE(p.commands().empty());
    Command(p, 0x3A, {0x05});
    Command(p, 0x11);
    Command(p, 0x21);
    Command(p, 0x29);
    EXPECT_EQ(p.colmod(), 0x05);
    EXPECT_FALSE(p.sleeping());
    EXPECT_TRUE(p.inverted());
    EXPECT_TRUE(p.display_on());
    EXPECT_EQ(p.command_codes(), (std::vector<uint8_t>{0x3A, 0x11, 0x21, 0x29}));
    EXPECT_EQ(p.commands()[0].params, std::vector<uint8_t>{0x05});
    // The exact stamp below relies on the simulated clock starting at zero and on receive() taking
    // no simulated time.
    sim::advance_us(1234);
    Command(p, 0x28);
    EXPECT_EQ(p.commands().back().at_us, 1234u);
    // Gives the memory a known colour, so the checks after the reset can tell registers, which go
    // back to their defaults (0x05 becomes 0x66), from memory, which stays.
    p.fill_memory(0x0F0F);
    p.hardware_reset();
    EXPECT_TRUE(p.sleeping());
    EXPECT_FALSE(p.display_on());
    EXPECT_EQ(p.colmod(), 0x66);
    EXPECT_EQ(p.pixel(0, 0), 0x0F0F) << "reset keeps the memory";
}

class St7789PanelsTest : public SimBoardTest {};

TEST_F(St7789PanelsTest, BytesGoToThePanelOfTheirSelectCode) {
    st7789::Panels panels;
    gpio_init(12);
    gpio_set_dir(12, true); // reset line low: panels held in reset
    // Pins 2, 3 and 4 carry bits 0, 1 and 2 of the select code. Pin 8 stays low throughout, and
    // the bytes sent are recorded as commands.
    for (uint pin : {2u, 3u, 4u, 8u}) {
        gpio_init(pin);
        gpio_set_dir(pin, true);
    }
    panels.attach();
    const uint8_t byte = 0x29;
    // Select code 0 is on the pins here, but the byte is only counted: panel 0 later shows a
    // single 0x29, the one sent after the reset line rose.
    spi_write_blocking(spi1, &byte, 1);
    EXPECT_EQ(panels.bytes_during_reset(), 1u);
    gpio_put(12, true);
    // Codes 0, 4 and 5 each reach the panel of that number; code 5 sets pins 2 and 4 high. Codes 6
    // and 7 have no panel and make up the two unaddressed bytes.
    for (uint8_t code : {0, 4, 5, 6, 7}) {
        gpio_put(2, code & 1);
        gpio_put(3, code & 2);
        gpio_put(4, code & 4);
        spi_write_blocking(spi1, &byte, 1);
    }
    EXPECT_EQ(panels[0].command_codes(), std::vector<uint8_t>{0x29});
    EXPECT_EQ(panels[4].command_codes(), std::vector<uint8_t>{0x29});
    EXPECT_EQ(panels[5].command_codes(), std::vector<uint8_t>{0x29});
    EXPECT_TRUE(panels[1].commands().empty());
    EXPECT_EQ(panels.unaddressed_bytes(), 2u);
    // The reset line is shared, so one change reaches all the panels. It has now been low twice,
    // before attach() and here, yet each panel counts one reset.
    gpio_put(12, false);
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        EXPECT_EQ(panels[i].hardware_resets(), 1u);
    }
}

// A file that cannot be opened gives an empty vector, which Decode_Png then reports as a failure.
std::vector<uint8_t> Read_File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a big-endian number, as PNG stores them: 00 00 03 3E is 830. There is no bounds check, so
// the caller must know that four bytes remain at this offset.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A PNG reader for what the writer makes (8-bit RGB, filter 0 on every row):
// checks the signature, every chunk's CRC and the header, inflates the image
// data with zlib and returns the pixels; an empty result after a failed check.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    size_t idat_bytes = 0;
};

// A wrong signature, CRC, header or filter byte records a failure and decoding goes on. Only a
// chunk that overruns the file or data that does not inflate to the expected size returns an empty
// result.
Decoded Decode_Png(const std::vector<uint8_t>& png) {
    Decoded d;
    const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(png.size() > 8 && std::equal(signature.begin(), signature.end(), png.begin()));
    std::vector<uint8_t> idat;
    bool ended = false;
    // Chunks start after the 8-byte signature. The smallest takes 12 bytes: length, type and CRC
    // of four each, with no body.
    for (size_t at = 8; at + 12 <= png.size() && !ended;) {
        const size_t len = Get32(png, at);
        // The length comes from the file, so it is checked before the body and CRC are read
        // through it.
        if (at + 12 + len > png.size()) {
            ADD_FAILURE() << "chunk runs past the end of the file";
            return {};
        }
        const std::string type(png.begin() + long(at + 4), png.begin() + long(at + 8));
        const uint8_t* body = png.data() + at + 8;
        // The CRC covers the type and the body but not the length field, hence the start at + 4
        // and the size len + 4.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + at + 4, uInt(len + 4));
        EXPECT_EQ(Get32(png, at + 8 + len), crc) << type << " CRC";
        if (type == "IHDR") {
            d.width = int(Get32(png, at + 8));
            d.height = int(Get32(png, at + 12));
            // The five bytes after width and height: 8 bits per channel, colour type 2 (RGB), then
            // compression, filter and interlace methods, all 0.
            EXPECT_EQ(std::vector<uint8_t>(body + 8, body + 13),
                      (std::vector<uint8_t>{8, 2, 0, 0, 0}));
        } else if (type == "IDAT") {
            // Consecutive IDAT chunks carry pieces of one zlib stream, so they are joined before
            // inflating.
            idat.insert(idat.end(), body, body + len);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + len;
    }
    EXPECT_TRUE(ended) << "IEND";
    d.idat_bytes = idat.size();
    const size_t row = size_t(d.width) * 3;
    // Each row is a filter byte plus three bytes per pixel. A 1 x 1 image needs 4 bytes and gets a
    // buffer of 5: a stream with one byte too many fills it, and raw_len then shows the excess.
    std::vector<uint8_t> raw((row + 1) * size_t(d.height) + 1); // one spare byte: no trailing data
    uLongf raw_len = raw.size();
    if (uncompress(raw.data(), &raw_len, idat.data(), uLong(idat.size())) != Z_OK ||
        raw_len != raw.size() - 1) {
        ADD_FAILURE() << "image data does not inflate to " << raw.size() - 1 << " bytes";
        return {};
    }
    for (size_t y = 0; y < size_t(d.height); ++y) {
        EXPECT_EQ(raw[y * (row + 1)], 0) << "filter of row " << y;
        // Skips the filter byte; with filter 0 the rest of the row is the pixels unchanged.
        d.rgb.insert(d.rgb.end(), raw.begin() + long(y * (row + 1) + 1),
                     raw.begin() + long((y + 1) * (row + 1)));
    }
    return d;
}

TEST_F(St7789PngTest, OnePixelImageDecodesToThatPixel) {
    const std::string path = ::testing::TempDir() + "one_pixel.png";
    // Three different channel values, so a swapped channel order would show.
    const uint8_t rgb[3] = {0xFF, 0x00, 0x80};
    ASSERT_TRUE(st7789::write_rgb_png(path, 1, 1, rgb));
    const Decoded d = Decode_Png(Read_File(path));
    EXPECT_EQ(d.width, 1);
    EXPECT_EQ(d.height, 1);
    EXPECT_EQ(d.rgb, (std::vector<uint8_t>{0xFF, 0x00, 0x80}));
    std::remove(path.c_str());
}

TEST_F(St7789PngTest, SixPanelsDecodeToEveryPixelOfEveryPanelAndTheGaps) {
    st7789::Panels panels;
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        panels[i].fill_memory(0xFFFF);
    }
    // Differs from the white panels, so the order of the panels in the picture can be checked.
    panels[5].fill_memory(0xF800);
    // Panel 2: a pattern that does not compress, over the whole glass.
    st7789::Panel& noisy = panels[2];
    Command(noisy, 0x2A,
            {0x00, st7789::GLASS_COLUMN, 0x00, st7789::GLASS_COLUMN + st7789::GLASS_WIDTH - 1});
    // The last row is 40 + 240 - 1 = 279 = 0x0117, so its high byte is 1 and the mask keeps 0x17.
    Command(noisy, 0x2B,
            {0x00, st7789::GLASS_ROW, 0x01, (st7789::GLASS_ROW + st7789::GLASS_HEIGHT - 1) & 0xFF});
    Command(noisy, 0x2C);
    uint32_t seed = 12345;
    std::vector<uint16_t> noise(size_t(st7789::GLASS_WIDTH) * st7789::GLASS_HEIGHT);
    for (uint16_t& c : noise) {
        // The fixed seed and wrapping 32-bit arithmetic give the same noise on each run. The upper
        // half is used because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<uint16_t>(seed >> 16);
    }
    Pixels(noisy, noise);
    ASSERT_EQ(noisy.pixel(0, 0), noise[0]);

    const std::string path = ::testing::TempDir() + "six.png";
    ASSERT_TRUE(panels.write_png(path));
    const Decoded d = Decode_Png(Read_File(path));
    constexpr int GAP = 4;
    const int width = 6 * st7789::GLASS_WIDTH + 5 * GAP;
    // These are assertions because the loop below indexes d.rgb by the expected size.
    ASSERT_EQ(d.width, width);
    ASSERT_EQ(d.height, st7789::GLASS_HEIGHT);
    ASSERT_EQ(d.rgb.size(), size_t(width) * st7789::GLASS_HEIGHT * 3);
    // Panel 5 at the left, so that the row reads like the clock; grey gaps.
    int mismatches = 0;
    for (int y = 0; y < st7789::GLASS_HEIGHT; ++y) {
        for (int x = 0; x < width; ++x) {
            // A slot is 135 pixels of glass and 4 of gap. x = 139 gives slot 1, column 0, which is
            // panel 4; x = 829 gives slot 5, column 134, the last column of panel 0. Columns 135
            // to 138 keep the grey.
            const int slot = x / (st7789::GLASS_WIDTH + GAP);
            const int in_slot = x % (st7789::GLASS_WIDTH + GAP);
            uint8_t want[3] = {0x80, 0x80, 0x80};
            if (in_slot < st7789::GLASS_WIDTH) {
                st7789::rgb565_to_rgb888(panels[5 - size_t(slot)].pixel(in_slot, y), want);
            }
            const uint8_t* got = &d.rgb[(size_t(y) * width + x) * 3];
            // Counts all mismatches but prints only the first five, so a shifted image does not
            // flood the log.
            if (!std::equal(want, want + 3, got) && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    std::remove(path.c_str());
}

TEST_F(St7789PngTest, PlainPanelsTakeAFewKilobytes) {
    // Six white panels and their gaps: 583 KB of raw rows.
    st7789::Panels panels;
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        panels[i].fill_memory(0xFFFF);
    }
    const std::string path = ::testing::TempDir() + "white.png";
    ASSERT_TRUE(panels.write_png(path));
    const std::vector<uint8_t> png = Read_File(path);
    // The raw rows take 240 x (1 + 830 x 3) = 597840 bytes, so stored uncompressed they would far
    // exceed this limit.
    EXPECT_LT(png.size(), 16u * 1024) << "the image data is compressed";
    EXPECT_EQ(Decode_Png(png).rgb.size(), size_t(830) * 240 * 3);
    std::remove(path.c_str());
}

} // namespace
