// The key callback: hold counts, thresholds, the mode transitions, contact
// bounce, and the long hold's alarm-flag clear kept apart from the loop's bus
// transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Key_input.h"
#include "app/LCD_Clock_test.h"
#include "support/clock_fixture.h"

namespace {

constexpr uint32_t HELD = 0x2;     // level high
constexpr uint32_t RELEASED = 0x4; // edge fall
constexpr uint64_t DEBOUNCE_US = KEY_DEBOUNCE_MS * 1000u;

void Deliver(uint32_t gpio, uint32_t events, uint32_t times) {
    for (uint32_t i = 0; i < times; ++i) {
        sim::raise_gpio_irq(gpio, events);
    }
}

// The contact stays open until the release has been judged.
void Settle() {
    sim::advance_us(DEBOUNCE_US);
}

// A clean hold of `deliveries` level-high events, then the release, delivered
// by the board's interrupt path as the chip does, and the key left open.
void Hold(uint32_t gpio, uint32_t deliveries) {
    Deliver(gpio, HELD, deliveries);
    sim::raise_gpio_irq(gpio, RELEASED);
    Settle();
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
    Deliver(KEY_RIGHT_PIN, HELD, 800);
    sim::raise_gpio_irq(KEY_LEFT_PIN, RELEASED);
    Settle();
    EXPECT_EQ(right_Press_Time, 800u);
    Hold(KEY_RIGHT_PIN, 201);
    EXPECT_EQ(Run_mode, MODE_DATE);
}

TEST_F(KeyInputTest, OnlyWholeEventValuesOfTheThreeKeysCount) {
    Run_mode = MODE_TIME;
    for (uint32_t events : {0x1u, 0x8u, 0xAu, 0xCu, 0x0u, 0xFu}) {
        for (int i = 0; i < 1001; ++i) {
            Key_callback(KEY_LEFT_PIN, events);
        }
        Settle();
        EXPECT_EQ(left_Press_Time, 0u) << events;
        EXPECT_EQ(Run_mode, MODE_TIME) << events;
    }
    // Level high with a fall: the key fell and is down again, too quickly for
    // the fall to be seen on its own. It counts as down and never releases.
    for (int i = 0; i < 1001; ++i) {
        Key_callback(KEY_LEFT_PIN, 0x6);
    }
    Settle();
    EXPECT_EQ(Run_mode, MODE_TIME);
    EXPECT_EQ(left_Press_Time, 1001u);

    // Pins without a key, including the panel, bus and spare pins.
    for (unsigned gpio : {0u, 2u, 6u, 13u, 14u, 18u, 29u, 100u, 0xFFFFFFFFu}) {
        for (int i = 0; i < 1001; ++i) {
            Key_callback(gpio, HELD);
        }
        Key_callback(gpio, RELEASED);
        Settle();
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
    sim::raise_gpio_irq(KEY_MODE_PIN, RELEASED);
    Settle();
    EXPECT_EQ(Run_mode, MODE_IDLE);
}

// A contact that bounces: stretches of level-high deliveries and falls with
// open time between them, as a real key gives at press and at release. One
// press acts once, judged on all of its deliveries.
struct Stretch {
    uint32_t deliveries; // level-high deliveries, then a fall
    uint64_t open_us;    // open time after the fall
};

void Bounce(uint32_t gpio, const std::vector<Stretch>& stretches) {
    for (const Stretch& s : stretches) {
        Deliver(gpio, HELD, s.deliveries);
        sim::raise_gpio_irq(gpio, RELEASED);
        sim::advance_us(s.open_us);
    }
}

TEST_F(KeyInputTest, ABouncingPressActsOnceOnAllItsDeliveries) {
    struct Case {
        const char* name;
        uint32_t gpio;
        std::vector<Stretch> stretches;
        uint8_t after; // from MODE_TIME
    };
    const uint64_t just_open = DEBOUNCE_US - 1;
    const Case cases[] = {
        {"bounce at the press, each closed stretch over 1000",
         KEY_RIGHT_PIN,
         {{1500, 400}, {1200, 2000}, {30000, DEBOUNCE_US}},
         MODE_DATE},
        {"bounce at the release",
         KEY_RIGHT_PIN,
         {{30000, 300}, {1800, 2800}, {1100, DEBOUNCE_US}},
         MODE_DATE},
        {"open for just under the debounce time",
         KEY_RIGHT_PIN,
         {{2000, just_open}, {2000, DEBOUNCE_US}},
         MODE_DATE},
        {"stretches of 600 that only add up to a press",
         KEY_LEFT_PIN,
         {{600, 100}, {600, DEBOUNCE_US}},
         MODE_DATE},
        {"stretches of 400 that stay a short press",
         KEY_LEFT_PIN,
         {{400, 100}, {400, 3000}, {200, DEBOUNCE_US}},
         MODE_TIME},
        {"mode key: a medium bounce before a long hold is a long hold",
         KEY_MODE_PIN,
         {{1500, 500}, {999000, 300}, {1000, DEBOUNCE_US}},
         MODE_IDLE},
        {"mode key: bounces that add up to exactly 1000000 stay medium",
         KEY_MODE_PIN,
         {{500000, 500}, {500000, DEBOUNCE_US}},
         MODE_ENVIRONMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run_mode = MODE_TIME;
        Bounce(c.gpio, c.stretches);
        EXPECT_EQ(Run_mode, c.after);
        EXPECT_EQ(left_Press_Time + right_Press_Time + mode_Press_Time, 0u)
            << "every count starts again";
        Key_Run_Deferred_Actions();
    }
}

TEST_F(KeyInputTest, AReleaseIsJudgedWhenItsKeyHasStayedOpenForTheDebounceTime) {
    Run_mode = MODE_TIME;
    Deliver(KEY_RIGHT_PIN, HELD, 1001);
    sim::raise_gpio_irq(KEY_RIGHT_PIN, RELEASED);
    sim::advance_us(DEBOUNCE_US - 1);
    EXPECT_EQ(Run_mode, MODE_TIME) << "not yet";
    sim::advance_us(1);
    EXPECT_EQ(Run_mode, MODE_DATE);

    // Presses apart by the debounce time are two presses.
    Hold(KEY_RIGHT_PIN, 1001);
    EXPECT_EQ(Run_mode, MODE_TIME);

    // Keys released a few milliseconds apart are each judged once.
    Deliver(KEY_LEFT_PIN, HELD, 1001);
    Deliver(KEY_RIGHT_PIN, HELD, 1001);
    sim::raise_gpio_irq(KEY_RIGHT_PIN, RELEASED);
    sim::advance_us(4000);
    sim::raise_gpio_irq(KEY_LEFT_PIN, RELEASED);
    Settle();
    EXPECT_EQ(Run_mode, MODE_DATE) << "right, then left";
    EXPECT_EQ(left_Press_Time + right_Press_Time, 0u);

    // A fall while the key is still counting was a bounce, whatever comes after.
    Deliver(KEY_MODE_PIN, HELD, 2000);
    sim::raise_gpio_irq(KEY_MODE_PIN, RELEASED);
    Key_callback(KEY_MODE_PIN, 0x6);
    Deliver(KEY_MODE_PIN, HELD, 100);
    Settle();
    EXPECT_EQ(Run_mode, MODE_DATE);
    EXPECT_EQ(mode_Press_Time, 2101u);
    sim::raise_gpio_irq(KEY_MODE_PIN, RELEASED);
    Settle();
    EXPECT_EQ(Run_mode, MODE_ENVIRONMENT);
}

// The loop draws no page while a release is still settling: the mode it
// would draw is about to change.
TEST_F(KeyInputTest, TheNextPageWaitsForASettlingReleaseAndShowsItsMode) {
    clock->set_time(2022, 12, 3, 6, 18, 2, 14);
    Deliver(KEY_LEFT_PIN, HELD, 1001);
    sim::raise_gpio_irq(KEY_LEFT_PIN, RELEASED);
    const uint64_t fell_us = sim::now_us();
    LCD_Clock_Pass(image);
    EXPECT_GE(sim::now_us() - fell_us, DEBOUNCE_US);
    EXPECT_EQ(Run_mode, MODE_DATE);
    const int digits[6] = {3, 0, 2, 1, 2, 2};
    Expect_Panels(digits, {label::DAY, label::MONTH, label::YEAR});
}

// What the user sees of a long hold, in order: the page updates stop, the
// clock's alarm flag is cleared, the second PWM output goes to level 0.
// The release arrives from an interrupt in the middle of the page's own
// clock read; the clear must wait until that transaction has ended.
TEST_F(KeyInputTest, LongHoldClearsTheAlarmFlagBetweenPagesNeverInsideATransfer) {
    clock->set_time(2022, 12, 3, 6, 18, 2, 14);
    clock->set_reg(0x0F, 0x89);
    DEV_SET_PWM(14, 60);
    Deliver(KEY_MODE_PIN, HELD, 1000001);

    std::vector<std::string> effects;
    bool released = false;
    sim::add_i2c_listener([&](const sim::I2cEvent& e) {
        if (!released && e.op == sim::I2cOp::Read && !e.in_irq) {
            released = true; // mid-read of the time registers
            sim::raise_gpio_irq(KEY_MODE_PIN, RELEASED);
            Settle(); // judged from the timer interrupt, still inside the read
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
