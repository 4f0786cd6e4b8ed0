// Start-up as the panels see it: reset, the init table on all six, panel 0
// white, the backlight at 200 of 1000, the frame image white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/LCD_Clock_test.h"
#include "gui/GUI_Paint.h"
#include "lcd/LCD_1IN14.h"
#include "support/sim_fixture.h"
#include "support/st7789_model.h"

namespace {

// Start-up writes white to panel 0, so a different fill shows which panel memory was never
// written.
constexpr uint16_t SENTINEL = 0xDEAD;

// The panel models are attached only after the base fixture has set up the board, and each memory
// is filled before any test body runs. A later shows_only(SENTINEL) therefore proves that no pixel
// was written.
class PanelsStartUpTest : public SimBoardTest {
  protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        panels.attach();
        for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
            panels[i].fill_memory(SENTINEL);
        }
    }
    void TearDown() override {
        // Run_mode outlives the fixture, so it is put back here to keep one test's mode from
        // leaking into the next.
        Run_mode = MODE_TIME;
        SimBoardTest::TearDown();
    }
    st7789::Panels panels;
};

TEST_F(PanelsStartUpTest, SixPanelsInitialisedPanelZeroWhiteBacklightAtTwoHundred) {
    uint8_t* image = LCD_Clock_Start();
    ASSERT_NE(image, nullptr);

    const std::vector<uint8_t> init = {0x36, 0x3A, 0xB2, 0xB7, 0xBB, 0xC0, 0xC2, 0xC3,
                                       0xC4, 0xC6, 0xD0, 0xE0, 0xE1, 0x21, 0x11, 0x29};
    std::vector<uint8_t> panel0 = init;
    panel0.insert(panel0.end(), {0x2A, 0x2B, 0x2C}); // the clear, with no display-on
    for (size_t i = 0; i < st7789::PANEL_COUNT; ++i) {
        EXPECT_EQ(panels[i].command_codes(), i == 0 ? panel0 : init) << "panel " << i;
        EXPECT_EQ(panels[i].commands().front().params, std::vector<uint8_t>{0x00});
        EXPECT_EQ(panels[i].hardware_resets(), 1u);
        EXPECT_TRUE(panels[i].display_on());
        EXPECT_FALSE(panels[i].sleeping());
    }
    // Panel by panel from 0 to 5, then the clear of panel 0.
    std::vector<uint8_t> order;
    // Consecutive transfers to the same panel collapse into one entry, so the list records changes
    // of selection rather than the number of transfers. The trailing 0 is the clear returning to
    // panel 0.
    for (const auto& b : sim::spi_log()) {
        if (order.empty() || order.back() != b.select) {
            order.push_back(b.select);
        }
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(panels.unaddressed_bytes(), 0u);
    EXPECT_EQ(panels.bytes_during_reset(), 0u);

    EXPECT_TRUE(panels[0].shows_only(WHITE));
    for (size_t i = 1; i < st7789::PANEL_COUNT; ++i) {
        EXPECT_TRUE(panels[i].shows_only(SENTINEL)) << "panel " << i << " keeps its memory";
    }

    EXPECT_EQ(sim::pwm_level(13), 200);
    // GPIO 13 belongs to PWM slice 6 on the RP2040 (13 / 2, rounded down). The level means nothing
    // without the top it is compared against, so both are checked.
    EXPECT_EQ(sim::pwm_slice(6).top, 1000);

    EXPECT_EQ(LCD_1IN14.width, 135);
    EXPECT_EQ(LCD_1IN14.height, 240);
    EXPECT_EQ(LCD_1IN14.panel_index, 0);
    EXPECT_EQ(Paint.Image, image);
    EXPECT_EQ(Paint.Scale, 65);
    // 135 pixels of 2 bytes each at scale 65.
    EXPECT_EQ(Paint.RowBytes, 270);
    for (size_t i = 0; i < FRAME_BYTES; ++i) {
        ASSERT_EQ(image[i], 0xFF) << i;
    }
}

TEST_F(PanelsStartUpTest, AFrameDrawnAfterStartUpReachesTheChosenPanel) {
    uint8_t* image = LCD_Clock_Start();
    ASSERT_NE(image, nullptr);
    Paint_Clear(WHITE);
    Paint_DrawString_CN(25, 50, "5", &Font96CN, 0x0518, WHITE);
    Paint_DrawString_CN(85, 170, "\xB7\xD6", &Font32CN, 0x0518, WHITE);
    LCD_1IN14.panel_index = 2;
    LCD_1IN14_Display(image);
    EXPECT_TRUE(panels[2].shows_frame(image));
    const auto visible = panels[2].visible();
    // An all-white image would also satisfy shows_frame, so this count makes sure the glyphs
    // really left coloured pixels.
    EXPECT_GT(std::count(visible.begin(), visible.end(), 0x0518), 2000);
    EXPECT_TRUE(panels[3].shows_only(SENTINEL));
    // The picture is written only when the variable is set; an ordinary run leaves no file behind.
    if (const char* dir = std::getenv("PANELS_PNG_DIR")) {
        panels.write_png(std::string(dir) + "/startup_frame.png");
    }
}

} // namespace
