#include "app/Clock_pages.h"

#include <cstdio>

#include "gui/GUI_Paint.h"
#include "lcd/LCD_1IN14.h"
#include "sensors/DS3231.h"

namespace {

constexpr uint16_t DIGIT_COLOR = 0x0518;
constexpr uint16_t DIGIT_X = 25, DIGIT_Y = 50;
constexpr uint16_t LABEL_X = 85, LABEL_Y = 170;
constexpr int PANELS = 6;

// GB2312 codes of the unit characters, one per even panel.
constexpr const char* TIME_LABELS[3] = {"\xC3\xEB", "\xB7\xD6", "\xCA\xB1"}; // 秒 分 时
constexpr const char* DATE_LABELS[3] = {"\xC8\xD5", "\xD4\xC2", "\xC4\xEA"}; // 日 月 年

// One reading across the six panels, panel 0 first. A corrupt clock byte can
// make a "digit" above 9; the text buffer holds any int.
void Draw_Panels(uint8_t* image, const int (&digits)[PANELS], const char* const (&labels)[3]) {
    for (int i = 0; i < PANELS; ++i) {
        LCD_1IN14.panel_index = static_cast<uint8_t>(i);
        char text[12];
        snprintf(text, sizeof text, "%d", digits[i]);
        Paint_Clear(WHITE);
        Paint_DrawString_CN(DIGIT_X, DIGIT_Y, text, &Font96CN, DIGIT_COLOR, WHITE);
        if (i % 2 == 0) {
            Paint_DrawString_CN(LABEL_X, LABEL_Y, labels[i / 2], &Font32CN, DIGIT_COLOR, WHITE);
        }
        LCD_1IN14_Display(image);
    }
}

} // namespace

void Display_time_hms(uint8_t* image) {
    DS3231_Time now;
    DS3231_Read_now(&now);
    const int digits[PANELS] = {now.second % 10, now.second / 10, now.minute % 10,
                                now.minute / 10, now.hour % 10,   now.hour / 10};
    Draw_Panels(image, digits, TIME_LABELS);
}

void Display_time_ymd(uint8_t* image) {
    DS3231_Time now;
    DS3231_Read_now(&now);
    const int digits[PANELS] = {now.day % 10,   now.day / 10,  now.month % 10,
                                now.month / 10, now.year % 10, (now.year / 10) % 10};
    Draw_Panels(image, digits, DATE_LABELS);
}
