// A started clock on the simulated board: the DS3231 model, the six panel
// models and the frame image from start-up, and what each panel should show
// drawn into a scratch image for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Key_input.h"
#include "app/LCD_Clock_test.h"
#include "gui/GUI_Paint.h"
#include "config/DEV_Config.h"
#include "sensors/DS3231.h"
#include "support/ds3231_model.h"
#include "support/sim_fixture.h"
#include "support/st7789_model.h"

// GB2312 codes of the six unit characters.
namespace label {
constexpr const char* SECOND = "\xC3\xEB"; // 秒
constexpr const char* MINUTE = "\xB7\xD6"; // 分
constexpr const char* HOUR = "\xCA\xB1";   // 时
constexpr const char* DAY = "\xC8\xD5";    // 日
constexpr const char* MONTH = "\xD4\xC2";  // 月
constexpr const char* YEAR = "\xC4\xEA";   // 年
} // namespace label

class ClockTest : public SimBoardTest {
  protected:
    void SetUp() override {
        // A long hold of an earlier test may have left its bus work pending;
        // let it run on the old board before the reset.
        Key_Run_Deferred_Actions();
        SimBoardTest::SetUp();
        Run_mode = MODE_TIME;
        left_Press_Time = 0;
        right_Press_Time = 0;
        mode_Press_Time = 0;
        clock = std::make_unique<Ds3231Model>();
        panels.attach();
        image = LCD_Clock_Start();
        ASSERT_NE(image, nullptr);
    }
    void TearDown() override {
        free(image);
        clock.reset();
        Run_mode = MODE_TIME;
        SimBoardTest::TearDown();
    }

    // The frame that shows `digit` with `unit` (or no label) in the pages'
    // layout, drawn through the same Paint calls into a scratch image.
    static std::vector<uint8_t> Reference(const std::string& digit, const char* unit) {
        std::vector<uint8_t> frame(FRAME_BYTES);
        const Paint_Image saved = Paint;
        Paint_NewImage(frame.data(), 135, 240, ROTATE_0, WHITE);
        Paint_SetScale(65);
        Paint_SetRotate(ROTATE_0);
        Paint_Clear(WHITE);
        Paint_DrawString_CN(25, 50, digit.c_str(), &Font96CN, 0x0518, WHITE);
        if (unit != nullptr) {
            Paint_DrawString_CN(85, 170, unit, &Font32CN, 0x0518, WHITE);
        }
        Paint = saved;
        return frame;
    }

    // Which digit 0..9 the panel shows with `unit`, or -1 if none of them.
    int Digit_Shown(int panel, const char* unit) const {
        for (int d = 0; d <= 9; ++d) {
            if (panels[panel].shows_frame(Reference(std::to_string(d), unit).data())) {
                return d;
            }
        }
        return -1;
    }

    // Panels 0..5 show these digits, with the units on panels 0, 2 and 4.
    void Expect_Panels(const int (&digits)[6], const char* const (&units)[3]) const {
        for (int i = 0; i < 6; ++i) {
            const char* unit = i % 2 == 0 ? units[i / 2] : nullptr;
            int x = -1, y = -1;
            const bool same =
                panels[i].shows_frame(Reference(std::to_string(digits[i]), unit).data(), &x, &y);
            EXPECT_TRUE(same) << "panel " << i << ": expected " << digits[i]
                              << (unit ? " with its unit" : " alone") << ", shows digit "
                              << Digit_Shown(i, unit) << " (first difference at " << x << "," << y
                              << ")";
        }
    }

    std::unique_ptr<Ds3231Model> clock;
    st7789::Panels panels;
    uint8_t* image = nullptr;
};
