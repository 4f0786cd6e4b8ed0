// Start-up and the mode loop on the simulated board.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/Key_input.h"
#include "app/LCD_Clock_test.h"
#include "support/sim_fixture.h"

namespace {

class StartUpTest : public SimBoardTest {
  protected:
    void TearDown() override {
        // Run_mode is a global that outlives the fixture; without this, a mode such as 0xFF would
        // carry over into the next test.
        Run_mode = MODE_TIME;
        SimBoardTest::TearDown();
    }
};

TEST_F(StartUpTest, ArmsTheKeysLastWithOneCallback) {
    ASSERT_NE(LCD_Clock_Start(), nullptr);
    const auto& arms = sim::irq_arm_log();
    ASSERT_EQ(arms.size(), 3u);
    // The log keeps the order of the calls, so this checks the sequence as well as the set of
    // pins.
    const uint order[] = {KEY_RIGHT_PIN, KEY_LEFT_PIN, KEY_MODE_PIN};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(arms[i].gpio, order[i]);
        EXPECT_EQ(arms[i].events, GPIO_IRQ_LEVEL_HIGH | GPIO_IRQ_EDGE_FALL);
        EXPECT_TRUE(arms[i].enabled);
        EXPECT_EQ(arms[i].callback, &Key_callback);
    }
    EXPECT_EQ(Run_mode, MODE_TIME);
}

TEST_F(StartUpTest, FailedFrameAllocationPrintsAndExits) {
    // The statement runs in a child process, so the redirected output and the forced allocation
    // failure do not reach the other tests.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // let the death test see the console
            sim::fail_next_malloc_of(FRAME_BYTES);
            LCD_Clock_Start();
        },
        ::testing::ExitedWithCode(0), "Failed to apply for black memory...\r\n");
}

TEST_F(StartUpTest, ModesOutsideThePagesDrawNothing) {
    uint8_t* image = LCD_Clock_Start();
    ASSERT_NE(image, nullptr);
    for (uint8_t mode :
         {uint8_t{MODE_IDLE}, uint8_t{3}, uint8_t{0x7F}, uint8_t{0x81}, uint8_t{0xFF}}) {
        // Start-up and the earlier rounds use the same logs. Clearing them here means that
        // anything found afterwards came from this one pass.
        sim::clear_spi_log();
        sim::clear_i2c_log();
        const uint16_t backlight = sim::pwm_level(13);
        Run_mode = mode;
        LCD_Clock_Pass(image);
        EXPECT_TRUE(sim::spi_log().empty()) << int(mode);
        EXPECT_TRUE(sim::i2c_log().empty()) << int(mode);
        EXPECT_EQ(sim::pwm_level(13), backlight);
    }
}

} // namespace
