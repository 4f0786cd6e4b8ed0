// The environment page on the simulated board: sensor, clock and six panels.
//
// Each panel is compared pixel for pixel with a frame rendered here straight
// from the font tables, so the test sees exactly the text the page draws.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Environment_page.h"
#include "app/LCD_Clock_test.h"
#include "fonts/fonts.h"
#include "sim/board.h"
#include "support/bme280_model.h"
#include "support/ds3231_model.h"
#include "support/sim_fixture.h"
#include "support/st7789_model.h"

namespace {

// The datasheet's sample temperature and pressure calibration with typical
// humidity parameters; with the readings below: 25.08 degC, 54.997 %RH,
// 1006.5325 hPa and 53.998 m.
constexpr BME280_Calib kCalib = {27504, 26435,  -1000, 36477, -10685, 3024, 2855, 140, -7,
                                 15500, -14600, 6000,  75,    362,    0,    313,  50,  30};
constexpr int32_t kAdcT = 519888;
constexpr int32_t kAdcP = 415148;
constexpr int32_t kAdcH = 30000;

// What one panel should show: texts at their places, black on white.
struct Text {
    int x, y;
    std::string text;
    const Font_Ascii* font;
};

std::vector<uint8_t> Render(const std::vector<Text>& texts) {
    constexpr int W = 135, H = 240;
    std::vector<uint16_t> pixels(W * H, 0xFFFF);
    for (const Text& t : texts) {
        const Font_Ascii& f = *t.font;
        const int row_bytes = (f.Width + 7) / 8;
        for (size_t i = 0; i < t.text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(t.text[i]);
            const uint8_t* glyph = f.Table + (c - 0x20) * f.Height * row_bytes;
            for (int r = 0; r < f.Height; ++r) {
                for (int k = 0; k < f.Width; ++k) {
                    const int x = t.x + static_cast<int>(i) * f.Width + k;
                    EXPECT_LT(x, W) << t.text << " does not fit on its line";
                    const bool ink = (glyph[r * row_bytes + k / 8] >> (7 - k % 8)) & 1;
                    pixels[(t.y + r) * W + x] = ink ? 0x0000 : 0xFFFF;
                }
            }
        }
    }
    std::vector<uint8_t> frame;
    for (uint16_t p : pixels) {
        frame.push_back(static_cast<uint8_t>(p >> 8));
        frame.push_back(static_cast<uint8_t>(p));
    }
    return frame;
}

std::vector<Text> Reading_Panel(const char* heading, const std::string& value) {
    return {{25, 50, heading, &Font24}, {25, 75, value, &Font12}};
}

std::vector<Text> Field_Panel(const char* heading, const char* const words[3],
                              const std::string numbers[3]) {
    std::vector<Text> texts = {{25, 50, heading, &Font24}};
    for (int i = 0; i < 3; ++i) {
        texts.push_back({25, 75 + 50 * i, words[i], &Font16});
        texts.push_back({25, 100 + 50 * i, numbers[i], &Font12});
    }
    return texts;
}

struct Page {
    std::string temperature, humidity, pressure, altitude;
    std::string date[3], time[3];
};

class EnvironmentPageTest : public SimBoardTest {
  protected:
    void SetUp() override {
        SimBoardTest::SetUp();
        ASSERT_NE(Font12.Table, nullptr);
        ASSERT_NE(Font16.Table, nullptr);
        ASSERT_NE(Font24.Table, nullptr);
        sensor = std::make_unique<model::Bme280>();
        clock = std::make_unique<Ds3231Model>();
        panels.attach();
        sensor->set_power_on(8000); // a typical first measurement
        sensor->set_version(0x01);
        sensor->set_calibration(kCalib);
        sensor->set_raw(kAdcT, kAdcP, kAdcH);
    }
    void TearDown() override {
        sensor.reset();
        clock.reset();
        SimBoardTest::TearDown();
    }

    uint8_t* Start() {
        uint8_t* image = LCD_Clock_Start();
        EXPECT_NE(image, nullptr);
        clock->set_time(2022, 12, 3, 6, 18, 2, 14);
        sim::clear_console();
        return image;
    }

    void Expect_Panels(const Page& page) {
        static constexpr const char* date_words[3] = {"year", "month", "day"};
        static constexpr const char* time_words[3] = {"hour", "min", "sec"};
        const std::vector<Text> panel_texts[6] = {
            Reading_Panel("TEMP", page.temperature),    Reading_Panel("HUM", page.humidity),
            Reading_Panel("PRESS", page.pressure),      Reading_Panel("ALT", page.altitude),
            Field_Panel("DATE", date_words, page.date), Field_Panel("TIME", time_words, page.time),
        };
        for (int i = 0; i < 6; ++i) {
            const std::vector<uint8_t> frame = Render(panel_texts[i]);
            int x = -1, y = -1;
            EXPECT_TRUE(panels[i].shows_frame(frame.data(), &x, &y))
                << "panel " << i << " differs first at (" << x << ", " << y << ")";
        }
    }

    std::unique_ptr<model::Bme280> sensor;
    std::unique_ptr<Ds3231Model> clock;
    st7789::Panels panels;
};

TEST_F(EnvironmentPageTest, StartUpPrintsTheVersionAndTheFirstReading) {
    sensor->set_version(0x2C);
    LCD_Clock_Start();
    const std::string console = sim::console();
    EXPECT_NE(console.find("BME280 VERSION = 44humidity:55.00, pressure:1006.53,temperature:25.08, "
                           "altitude:54.00\n"),
              std::string::npos)
        << console;
}

// The console rounds to two decimals, the panels cut: 54.997 %RH prints as
// 55.00 and shows 54.99; 53.998 m prints 54.00 and shows 53.99. (A
// temperature never has a third decimal: it comes in hundredths.)
TEST_F(EnvironmentPageTest, ConsoleRoundsAndPanelsCutInTheirOwnOrders) {
    uint8_t* image = Start();
    Display_environment(image);
    EXPECT_EQ(sim::console(),
              "humidity:55.00 , pressure:1006.53 ,temperature:25.08 , altitude:54.00\n");
    Expect_Panels({"25.08", "54.99", "1006.53", "53.99", {"2022", "12", "3"}, {"18", "2", "14"}});
}

// t_fine -17920 is -3.50 degC; 1019.17 hPa lies above the 1013.0 hPa level.
TEST_F(EnvironmentPageTest, NegativeValuesShowTheirSign) {
    BME280_Calib cold = kCalib;
    cold.dig_T2 = 2048;
    cold.dig_T3 = 0;
    sensor->set_calibration(cold);
    sensor->set_raw(296704, 381000, kAdcH);
    uint8_t* image = Start();
    Display_environment(image);
    EXPECT_EQ(sim::console(),
              "humidity:53.84 , pressure:1019.17 ,temperature:-3.50 , altitude:-51.27\n");
    Expect_Panels({"-3.50", "53.84", "1019.17", "-51.26", {"2022", "12", "3"}, {"18", "2", "14"}});
}

TEST_F(EnvironmentPageTest, SilentClockShowsItsDefaults) {
    uint8_t* image = Start();
    clock->set_present(false);
    Display_environment(image);
    Expect_Panels({"25.08", "54.99", "1006.53", "53.99", {"1900", "0", "0"}, {"0", "0", "0"}});
}

// Without a sensor the page is drawn from the zeros the reads leave: 0 degC,
// 0 %RH, 0 Pa and so 44330 m.
TEST_F(EnvironmentPageTest, MissingSensorStillDrawsThePage) {
    sensor->set_present(false);
    uint8_t* image = LCD_Clock_Start();
    EXPECT_NE(sim::console().find("Error:Not found BME280 \r\nhumidity:0.00, pressure:0.00,"
                                  "temperature:0.00, altitude:44330.00\n"),
              std::string::npos)
        << sim::console();
    clock->set_time(2022, 12, 3, 6, 18, 2, 14);
    sim::clear_console();
    Display_environment(image);
    EXPECT_EQ(sim::console().substr(sim::console().rfind("humidity:")),
              "humidity:0.00 , pressure:0.00 ,temperature:0.00 , altitude:44330.00\n");
    Expect_Panels({"0.00", "0.00", "0.00", "44330.00", {"2022", "12", "3"}, {"18", "2", "14"}});
}

// One line per call, printed before the first panel byte; one sensor burst
// and one clock read; the six frames go to panels 0..5 in turn; then one
// second's pause.
TEST_F(EnvironmentPageTest, EachCallPrintsOnceReadsOnceDrawsSixPanelsAndPauses) {
    uint8_t* image = Start();
    const std::string line =
        "humidity:55.00 , pressure:1006.53 ,temperature:25.08 , altitude:54.00\n";
    // The board keeps its listeners until the next reset: one for both passes.
    std::string console_at_first_panel_byte;
    bool seen = false;
    uint64_t last_byte_us = 0;
    std::vector<uint8_t> selects;
    sim::add_spi_listener([&](const sim::SpiByte& b) {
        if (!seen) {
            seen = true;
            console_at_first_panel_byte = sim::console();
        }
        if (selects.empty() || selects.back() != b.select) {
            selects.push_back(b.select);
        }
        last_byte_us = sim::now_us();
    });
    for (int pass = 1; pass <= 2; ++pass) {
        seen = false;
        selects.clear();
        const size_t sensor_reads = sensor->read_starts().size();
        sim::clear_i2c_log();

        Display_environment(image);

        std::string expected;
        for (int i = 0; i < pass; ++i) {
            expected += line;
        }
        EXPECT_EQ(console_at_first_panel_byte, expected);
        EXPECT_EQ(sim::console(), expected);
        ASSERT_EQ(sensor->read_starts().size(), sensor_reads + 1);
        EXPECT_EQ(sensor->read_starts().back(), 0xF7);
        EXPECT_EQ(sensor->read_lengths().back(), 8u);
        unsigned clock_reads = 0;
        for (const sim::I2cEvent& e : sim::i2c_log()) {
            clock_reads += e.op == sim::I2cOp::Address && e.read && e.addr == 0x68;
        }
        EXPECT_EQ(clock_reads, 1u);
        EXPECT_EQ(selects.size(), 6u) << "one frame per panel, none split";
        EXPECT_EQ(sim::now_us() - last_byte_us, 1000000u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(panels[i].display_on());
        }
    }
}

} // namespace
