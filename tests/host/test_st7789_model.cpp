// The panel model itself: decoding, window wrap, MADCTL mapping, reset and
// PNG output. Other tests trust it to tell what a panel shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/sim_fixture.h"
#include "support/st7789_model.h"

namespace {

class St7789ModelTest : public SimBoardTest {};
class St7789PngTest : public SimBoardTest {};

void Command(st7789::Panel& p, uint8_t code, std::vector<uint8_t> params = {}) {
    p.receive(code, false);
    for (uint8_t b : params) {
        p.receive(b, true);
    }
}

void Pixels(st7789::Panel& p, std::vector<uint16_t> colors) {
    for (uint16_t c : colors) {
        p.receive(static_cast<uint8_t>(c >> 8), true);
        p.receive(static_cast<uint8_t>(c), true);
    }
}

TEST_F(St7789ModelTest, MemoryWritesFillTheWindowAndWrapToItsStart) {
    st7789::Panel p;
    Command(p, 0x2A, {0x00, 10, 0x00, 11});
    Command(p, 0x2B, {0x00, 20, 0x00, 21});
    EXPECT_EQ(p.window(), (st7789::Window{10, 11, 20, 21}));
    Command(p, 0x2C);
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
    EXPECT_EQ(p.commands()[2].data_bytes, 10u);
}

TEST_F(St7789ModelTest, AccessControlMapsLandscapeOntoTheUprightGlass) {
    struct Case {
        uint8_t madctl;
        uint16_t column, row; // address the host writes
        int x, y;             // where it shows on the glass
    };
    const Case cases[] = {
        {0x00, 52, 40, 0, 0},     {0x00, 186, 279, 134, 239}, {0x70, 40, 53, 134, 0},
        {0x70, 279, 187, 0, 239}, {0x70, 40, 187, 0, 0},
    };
    for (const Case& c : cases) {
        st7789::Panel p;
        Command(p, 0x36, {c.madctl});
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
    sim::advance_us(1234);
    Command(p, 0x28);
    EXPECT_EQ(p.commands().back().at_us, 1234u);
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
    for (uint pin : {2u, 3u, 4u, 8u}) {
        gpio_init(pin);
        gpio_set_dir(pin, true);
    }
    panels.attach();
    const uint8_t byte = 0x29;
    spi_write_blocking(spi1, &byte, 1);
    EXPECT_EQ(panels.bytes_during_reset(), 1u);
    gpio_put(12, true);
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
    gpio_put(12, false);
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        EXPECT_EQ(panels[i].hardware_resets(), 1u);
    }
}

std::vector<uint8_t> Read_File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(St7789PngTest, OnePixelImageIsByteForByteAValidPng) {
    const std::string path = ::testing::TempDir() + "one_pixel.png";
    const uint8_t rgb[3] = {0xFF, 0x00, 0x80};
    ASSERT_TRUE(st7789::write_rgb_png(path, 1, 1, rgb));
    // Checked against an independent encoder (CRC-32 and Adler-32 included).
    const std::vector<uint8_t> want = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
        0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0F, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x04,
        0x00, 0xFB, 0xFF, 0x00, 0xFF, 0x00, 0x80, 0x03, 0x81, 0x01, 0x80, 0x30, 0x76, 0xCD, 0xB0,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(Read_File(path), want);
    std::remove(path.c_str());
}

TEST_F(St7789PngTest, LargeImagesSplitIntoStoredBlocksThatHoldEveryRow) {
    st7789::Panels panels;
    panels[5].fill_memory(0xF800);
    const std::string path = ::testing::TempDir() + "six.png";
    ASSERT_TRUE(panels.write_png(path));
    const std::vector<uint8_t> png = Read_File(path);
    ASSERT_GT(png.size(), 100u);
    // IDAT body: zlib header, then stored blocks; walk them.
    const size_t idat_len = size_t{png[33]} << 24 | png[34] << 16 | png[35] << 8 | png[36];
    size_t at = 33 + 8 + 2;
    std::vector<uint8_t> raw;
    bool last = false;
    int blocks = 0;
    while (!last) {
        last = png[at] & 1;
        ASSERT_EQ(png[at] & 6, 0) << "stored block";
        const unsigned len = png[at + 1] | png[at + 2] << 8;
        const unsigned nlen = png[at + 3] | png[at + 4] << 8;
        ASSERT_EQ(len ^ 0xFFFF, nlen);
        raw.insert(raw.end(), png.begin() + long(at + 5), png.begin() + long(at + 5 + len));
        at += 5 + len;
        ++blocks;
    }
    EXPECT_EQ(at + 4, 33 + 8 + idat_len) << "Adler-32 closes the IDAT";
    const int width = 6 * 135 + 5 * 4;
    ASSERT_EQ(raw.size(), size_t(240) * (1 + width * 3));
    EXPECT_GT(blocks, 1);
    // Row 0 starts with filter 0 and panel 5 (red) at the left.
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0xFF);
    EXPECT_EQ(raw[2], 0x00);
    EXPECT_EQ(raw[1 + 135 * 3], 0x80) << "grey gap";
    std::remove(path.c_str());
}

} // namespace
