// The whole start-up on the simulated board with every device modelled: what
// happens, in which order, and what the board looks like when the loop
// begins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Compile_time.h"
#include "app/LCD_Clock_test.h"
#include "support/bme280_model.h"
#include "support/ds3231_model.h"
#include "support/sim_fixture.h"
#include "support/st7789_model.h"

namespace {

// One observable step of start-up, with what the board showed at that moment.
struct Step {
    std::string what;
    size_t console_bytes;
    uint16_t backlight;
    uint64_t at_us;
};

class StartUpOrderTest : public SimBoardTest {
  protected:
    // The models attach themselves to the bus, so they are made after the
    // board's reset.
    std::unique_ptr<Ds3231Model> clock_chip;
    std::unique_ptr<model::Bme280> sensor_chip;
    st7789::Panels panels;
    std::vector<Step> steps;

    void SetUp() override {
        SimBoardTest::SetUp();
        clock_chip = std::make_unique<Ds3231Model>();
        sensor_chip = std::make_unique<model::Bme280>();
        panels.attach();
        sim::add_i2c_listener([this](const sim::I2cEvent& e) {
            if (e.op == sim::I2cOp::Start) {
                Note(e.addr == 0x68 ? "clock" : e.addr == 0x76 ? "sensor" : "i2c?");
            }
        });
        sim::add_spi_listener(
            [this](const sim::SpiByte& b) { Note("panel " + std::to_string(b.select)); });
        sim::add_gpio_listener([this](uint gpio, bool high) {
            if (gpio == 12) {
                Note(high ? "reset high" : "reset low");
            }
        });
    }

    // Records a step unless it repeats the one before.
    void TearDown() override {
        clock_chip.reset();
        sensor_chip.reset();
        SimBoardTest::TearDown();
    }

    void Note(const std::string& what) {
        if (steps.empty() || steps.back().what != what) {
            steps.push_back({what, sim::console().size(), sim::pwm_level(13), sim::now_us()});
        }
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (const Step& s : steps) {
            out.push_back(s.what);
        }
        return out;
    }
};

TEST_F(StartUpOrderTest, RunsTheStagesInOrder) {
    clock_chip->set_time(2031, 7, 9, 3, 4, 5, 6); // whatever the chip held before
    uint8_t* image = LCD_Clock_Start();
    ASSERT_NE(image, nullptr);
    const std::string console = sim::console();

    // Board, clock seed, the shared reset pulse, the six panels' set-up and
    // panel 0's clear (each panel's set-up ends with the select lines moved on
    // to the next code), then the sensor.
    const std::vector<std::string> expected = {"clock",   "reset high", "reset low", "reset high",
                                               "panel 0", "panel 1",    "panel 2",   "panel 3",
                                               "panel 4", "panel 5",    "panel 0",   "sensor"};
    EXPECT_EQ(Names(), expected);

    const std::string init_line = "DEV_Module_Init OK \r\n";
    ASSERT_EQ(console.rfind(init_line, 0), 0u) << console;
    EXPECT_EQ(steps.front().console_bytes, init_line.size()); // board first, then the rest
    // The reset pulse: 100 ms at each level, the backlight held at 0.
    EXPECT_EQ(steps[2].at_us - steps[1].at_us, 100000u);
    EXPECT_EQ(steps[3].at_us - steps[2].at_us, 100000u);
    EXPECT_EQ(steps[1].backlight, 0);
    // The backlight rises to level 20 after panel 0 is cleared, before the sensor.
    EXPECT_EQ(steps[10].backlight, 0);
    EXPECT_EQ(steps[11].backlight, 200);

    // The sensor's version line and the first reading come last.
    EXPECT_NE(console.find("BME280 VERSION = ", init_line.size()), std::string::npos);
    EXPECT_NE(console.find("humidity:"), std::string::npos);
    EXPECT_EQ(console.back(), '\n');
    EXPECT_EQ(sim::irq_arm_log().size(), 3u);

    // Panel 0 white, the others untouched since their set-up.
    EXPECT_TRUE(panels[0].shows_only(0xFFFF));
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(panels[i].pixels_written(), 0u) << i;
    }

    // The clock holds the build time again, whatever it held before.
    DS3231_Time built;
    Get_Compile_Time(&built);
    const auto regs = clock_chip->time_registers();
    EXPECT_EQ(regs[6], ((built.year % 100) / 10) << 4 | (built.year % 10));
    EXPECT_EQ(regs[5] & 0x1F, (built.month / 10) << 4 | (built.month % 10));
    EXPECT_EQ(regs[4], (built.day / 10) << 4 | (built.day % 10));
    EXPECT_EQ(regs[2], (built.hour / 10) << 4 | (built.hour % 10));
    std::free(image);
}

TEST_F(StartUpOrderTest, FirstPassDrawsTheTimePage) {
    uint8_t* image = LCD_Clock_Start();
    ASSERT_NE(image, nullptr);
    for (int i = 0; i < 6; ++i) {
        panels[i].clear_commands();
    }
    LCD_Clock_Pass(image);
    for (int i = 0; i < 6; ++i) {
        // Window, memory write, display on: one whole frame per panel.
        EXPECT_EQ(panels[i].command_codes(), (std::vector<uint8_t>{0x2A, 0x2B, 0x2C, 0x29})) << i;
        EXPECT_EQ(panels[i].commands()[2].data_bytes, FRAME_BYTES) << i;
    }
    std::free(image);
}

TEST_F(StartUpOrderTest, StartsWithoutASensor) {
    sensor_chip->set_present(false);
    uint8_t* image = LCD_Clock_Start();
    ASSERT_NE(image, nullptr);
    const std::string console = sim::console();
    EXPECT_NE(console.find("Error:Not found BME280 \r\n"), std::string::npos);
    EXPECT_NE(console.find("humidity:"), std::string::npos);
    EXPECT_EQ(sim::irq_arm_log().size(), 3u);
    std::free(image);
}

} // namespace
