// The key callback: hold counts, thresholds, the mode transitions, and the
// long hold's alarm-flag clear kept apart from the loop's bus transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Key_input.h"
#include "app/LCD_Clock_test.h"
#include "support/clock_fixture.h"

namespace {

constexpr uint32_t HELD = 0x2;     // level high
constexpr uint32_t RELEASED = 0x4; // edge fall

// A hold of `deliveries` level-high events, then the release, delivered by
// the board's interrupt path as the chip does.
void Hold(uint32_t gpio, uint32_t deliveries) {
    for (uint32_t i = 0; i < deliveries; ++i) {
        sim::raise_gpio_irq(gpio, HELD);
    }
    sim::raise_gpio_irq(gpio, RELEASED);
}

class KeyInputTest : public ClockTest {};

TEST_F(KeyInputTest, StartUpArmsTheThreeKeysForLevelHighAndEdgeFall) {
    for (uint32_t gpio : {KEY_LEFT_PIN, KEY_RIGHT_PIN, KEY_MODE_PIN}) {
        EXPECT_EQ(sim::pin(gpio).irq_enabled, 0x6u) << gpio;
    }
    EXPECT_EQ(sim::irq_callback(), &Key_callback);
}

TEST_F(KeyInputTest, TransitionTable) {
    struct Case {
        uint8_t before;
        uint32_t gpio;
        uint32_t hold;
        uint8_t after;
    };
    constexpr uint32_t MEDIUM = 1001, LONG = 1000001;
    const Case cases[] = {
        {MODE_IDLE, KEY_LEFT_PIN, MEDIUM, MODE_DATE},
        {MODE_TIME, KEY_LEFT_PIN, MEDIUM, MODE_DATE},
        {MODE_DATE, KEY_LEFT_PIN, MEDIUM, MODE_DATE},
        {MODE_ENVIRONMENT, KEY_LEFT_PIN, MEDIUM, MODE_DATE},
        {MODE_IDLE, KEY_RIGHT_PIN, MEDIUM, MODE_TIME},
        {MODE_TIME, KEY_RIGHT_PIN, MEDIUM, MODE_DATE},
        {MODE_DATE, KEY_RIGHT_PIN, MEDIUM, MODE_TIME},
        {MODE_ENVIRONMENT, KEY_RIGHT_PIN, MEDIUM, MODE_TIME},
        {0x55, KEY_RIGHT_PIN, MEDIUM, MODE_TIME},
        {MODE_IDLE, KEY_MODE_PIN, MEDIUM, MODE_ENVIRONMENT},
        {MODE_TIME, KEY_MODE_PIN, MEDIUM, MODE_ENVIRONMENT},
        {MODE_DATE, KEY_MODE_PIN, MEDIUM, MODE_ENVIRONMENT},
        {MODE_ENVIRONMENT, KEY_MODE_PIN, MEDIUM, MODE_ENVIRONMENT},
        {MODE_IDLE, KEY_MODE_PIN, LONG, MODE_IDLE},
        {MODE_TIME, KEY_MODE_PIN, LONG, MODE_IDLE},
        {MODE_DATE, KEY_MODE_PIN, LONG, MODE_IDLE},
        {MODE_ENVIRONMENT, KEY_MODE_PIN, LONG, MODE_IDLE},
        // Thresholds are strict.
        {MODE_TIME, KEY_LEFT_PIN, 1000, MODE_TIME},
        {MODE_TIME, KEY_RIGHT_PIN, 1000, MODE_TIME},
        {MODE_TIME, KEY_MODE_PIN, 1000, MODE_TIME},
        {MODE_TIME, KEY_MODE_PIN, 1000000, MODE_ENVIRONMENT},
        {MODE_TIME, KEY_LEFT_PIN, 0, MODE_TIME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.before) << ", GPIO " << c.gpio << ", "
                                        << c.hold << " deliveries");
        Run_mode = c.before;
        Hold(c.gpio, c.hold);
        EXPECT_EQ(Run_mode, c.after);
        Key_Run_Deferred_Actions(); // as the loop would before its next page
    }
}

TEST_F(KeyInputTest, EachReleaseJudgesOnlyTheHoldThatEnded) {
    Hold(KEY_LEFT_PIN, 1001);
    EXPECT_EQ(Run_mode, MODE_DATE);
    EXPECT_EQ(left_Press_Time, 0u);

    // A short press after a long one is a short press.
    Run_mode = MODE_TIME;
    Hold(KEY_LEFT_PIN, 5);
    EXPECT_EQ(Run_mode, MODE_TIME);

    // Two medium holds do not add up to a long one.
    Hold(KEY_MODE_PIN, 600000);
    EXPECT_EQ(Run_mode, MODE_ENVIRONMENT);
    Run_mode = MODE_TIME;
    Hold(KEY_MODE_PIN, 600000);
    EXPECT_EQ(Run_mode, MODE_ENVIRONMENT);
    Hold(KEY_MODE_PIN, 1000001);
    EXPECT_EQ(Run_mode, MODE_IDLE);
    Hold(KEY_MODE_PIN, 2000);
    EXPECT_EQ(Run_mode, MODE_ENVIRONMENT); // the long hold is not remembered

    // A release of one key leaves another key's hold in progress alone.
    Run_mode = MODE_TIME;
    for (int i = 0; i < 800; ++i) {
        sim::raise_gpio_irq(KEY_RIGHT_PIN, HELD);
    }
    sim::raise_gpio_irq(KEY_LEFT_PIN, RELEASED);
    EXPECT_EQ(right_Press_Time, 800u);
    Hold(KEY_RIGHT_PIN, 201);
    EXPECT_EQ(Run_mode, MODE_DATE);
}

TEST_F(KeyInputTest, OnlyWholeEventValuesOfTheThreeKeysCount) {
    Run_mode = MODE_TIME;
    for (uint32_t events : {0x6u, 0x1u, 0x8u, 0xAu, 0x0u}) {
        for (int i = 0; i < 1001; ++i) {
            Key_callback(KEY_LEFT_PIN, events);
        }
        EXPECT_EQ(left_Press_Time, 0u) << events;
    }
    for (int i = 0; i < 1001; ++i) {
        Key_callback(KEY_LEFT_PIN, HELD);
    }
    Key_callback(KEY_LEFT_PIN, 0x6); // held and released at once: no act, no reset
    EXPECT_EQ(Run_mode, MODE_TIME);
    EXPECT_EQ(left_Press_Time, 1001u);

    // Pins without a key, including the panel, bus and spare pins.
    for (unsigned gpio : {0u, 2u, 6u, 13u, 14u, 18u, 29u, 100u}) {
        for (int i = 0; i < 1001; ++i) {
            Key_callback(gpio, HELD);
        }
        Key_callback(gpio, RELEASED);
        EXPECT_EQ(Run_mode, MODE_TIME) << gpio;
    }
    EXPECT_EQ(left_Press_Time, 1001u);
    EXPECT_EQ(right_Press_Time, 0u);
    EXPECT_EQ(mode_Press_Time, 0u);
}

TEST_F(KeyInputTest, HoldCountSaturatesInsteadOfWrapping) {
    mode_Press_Time = UINT32_MAX - 1;
    Key_callback(KEY_MODE_PIN, HELD);
    Key_callback(KEY_MODE_PIN, HELD);
    EXPECT_EQ(mode_Press_Time, UINT32_MAX);
    Key_callback(KEY_MODE_PIN, RELEASED);
    EXPECT_EQ(Run_mode, MODE_IDLE);
}

// What the user sees of a long hold, in order: the page updates stop, the
// clock's alarm flag is cleared, the second PWM output goes to level 0.
// The release arrives from an interrupt in the middle of the page's own
// clock read; the clear must wait until that transaction has ended.
TEST_F(KeyInputTest, LongHoldClearsTheAlarmFlagBetweenPagesNeverInsideATransfer) {
    clock->set_time(2022, 12, 3, 6, 18, 2, 14);
    clock->set_reg(0x0F, 0x89);
    DEV_SET_PWM(14, 60);
    for (uint32_t i = 0; i < 1000001; ++i) {
        sim::raise_gpio_irq(KEY_MODE_PIN, HELD);
    }

    std::vector<std::string> effects;
    bool released = false;
    sim::add_i2c_listener([&](const sim::I2cEvent& e) {
        if (!released && e.op == sim::I2cOp::Read && !e.in_irq) {
            released = true; // mid-read of the time registers
            sim::raise_gpio_irq(KEY_MODE_PIN, RELEASED);
        }
        if (e.op == sim::I2cOp::Write && e.addr == DS3231_ADDRESS && e.byte == 0x88) {
            effects.push_back("flag cleared, PWM 14 at " + std::to_string(sim::pwm_level(14)));
        }
    });
    sim::add_spi_listener([&](const sim::SpiByte&) {
        if (effects.empty() || effects.back() != "panel traffic") {
            effects.push_back("panel traffic");
        }
    });

    LCD_Clock_Pass(image); // the page in progress finishes
    ASSERT_TRUE(released);
    EXPECT_EQ(Run_mode, MODE_IDLE);
    EXPECT_EQ(clock->reg(0x0F), 0x89); // not yet: the loop does it between pages
    EXPECT_EQ(sim::pwm_level(14), 600);

    effects.push_back("next pass");
    LCD_Clock_Pass(image);
    EXPECT_EQ(clock->reg(0x0F), 0x88);
    EXPECT_EQ(sim::pwm_level(14), 0);
    effects.push_back(sim::pwm_level(14) == 0 ? "PWM 14 at 0" : "PWM 14 not at 0");
    LCD_Clock_Pass(image);

    const std::vector<std::string> expected{"panel traffic", "next pass",
                                            "flag cleared, PWM 14 at 600", "PWM 14 at 0"};
    EXPECT_EQ(effects, expected);
    EXPECT_EQ(sim::i2c_interleavings(), 0u);
    // The page that was under way still shows one whole reading.
    const int digits[6] = {4, 1, 2, 0, 8, 1};
    Expect_Panels(digits, {label::SECOND, label::MINUTE, label::HOUR});
}

} // namespace
