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

// Clears the stored rows [from, to) of the image, each band only once the
// frame under way has taken it.
void Clear_Rows_Taken(uint16_t from, uint16_t to) {
    constexpr uint16_t BAND_ROWS = 8;
    for (uint16_t row = from; row < to;) {
        const uint16_t end = static_cast<uint16_t>(to - row > BAND_ROWS ? row + BAND_ROWS : to);
        LCD_1IN14_Wait_Frame_Taken(static_cast<uint32_t>(end) * Paint.RowBytes);
        Paint_Clear_Rows(WHITE, row, static_cast<uint16_t>(end - row));
        row = end;
    }
}

// A panel's characters on a white image.
void Draw_Panel(const char* text, const char* label) {
    Paint_Clear(WHITE);
    Paint_DrawString_CN(DIGIT_X, DIGIT_Y, text, &Font96CN, DIGIT_COLOR, WHITE);
    if (label != nullptr) {
        Paint_DrawString_CN(LABEL_X, LABEL_Y, label, &Font32CN, DIGIT_COLOR, WHITE);
    }
}

// The same while the frame of the panel before goes out of the image, top
// to bottom behind the transfer: rows up to the digit's last cleared, the
// digit drawn, the same for the label, then the rest cleared.
//
// No panel can be sent a byte drawn for another: the transfer reads the
// image once, in address order, and LCD_1IN14_Wait_Frame_Taken(n) returns
// only once the first n bytes have been read (the DMA counts a transfer
// off after its write, which follows its read). Every store below goes
// into bytes before the n last waited for, and that count only grows: the
// frame under way is read exactly as it was drawn. The next frame starts
// after the last store. An interrupt anywhere, however long, only delays the
// stores. Glyph boxes cover the rows [y, y + Height) of an upright image;
// any other orientation is drawn after the transfer.
void Draw_Panel_Behind(const char* text, const char* label) {
    const uint16_t rows = Paint.RowCount;
    if (Paint.Rotate != ROTATE_0 || Paint.Mirror != MIRROR_NONE) {
        LCD_1IN14_Wait_Frame_Taken(static_cast<uint32_t>(rows) * Paint.RowBytes);
        Draw_Panel(text, label);
        return;
    }
    const auto below = [rows](uint16_t y, uint16_t height) {
        const uint32_t end = static_cast<uint32_t>(y) + height;
        return static_cast<uint16_t>(end < rows ? end : rows);
    };
    uint16_t cleared = below(DIGIT_Y, Font96CN.Height);
    Clear_Rows_Taken(0, cleared);
    Paint_DrawString_CN(DIGIT_X, DIGIT_Y, text, &Font96CN, DIGIT_COLOR, WHITE);
    if (label != nullptr) {
        const uint16_t label_end = below(LABEL_Y, Font32CN.Height);
        if (label_end > cleared) {
            Clear_Rows_Taken(cleared, label_end);
            cleared = label_end;
        }
        Paint_DrawString_CN(LABEL_X, LABEL_Y, label, &Font32CN, DIGIT_COLOR, WHITE);
    }
    Clear_Rows_Taken(cleared, rows);
}

// One reading across the six panels, panel 0 first, each drawn while the
// one before goes out. A corrupt clock byte can make a "digit" above 9; the
// text buffer holds any int.
void Draw_Panels(uint8_t* image, const int (&digits)[PANELS], const char* const (&labels)[3]) {
    for (int i = 0; i < PANELS; ++i) {
        char text[12];
        snprintf(text, sizeof text, "%d", digits[i]);
        const char* const label = i % 2 == 0 ? labels[i / 2] : nullptr;
        if (i == 0) {
            Draw_Panel(text, label); // nothing under way yet
        } else {
            Draw_Panel_Behind(text, label);
        }
        LCD_1IN14_Display_End();
        LCD_1IN14.panel_index = static_cast<uint8_t>(i);
        LCD_1IN14_Display_Begin(image);
    }
    LCD_1IN14_Display_End();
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
