// Driver of the six 1.14" 240x135 ST7789 panels on one SPI bus, addressed by
// a three-bit select code.
#pragma once

#include <cstdint>

constexpr uint16_t LCD_1IN14_WIDTH = 240;  // landscape
constexpr uint16_t LCD_1IN14_HEIGHT = 135; // landscape
constexpr uint8_t LCD_1IN14_PANEL_COUNT = 6;
constexpr uint8_t HORIZONTAL = 0; // landscape scan direction; anything else is portrait
constexpr uint8_t VERTICAL = 1;

struct LCD_1IN14_Panel {
    uint16_t width;
    uint16_t height;
    uint8_t scan_direction;
    uint8_t panel_index; // panel (0..5) that the next transfer goes to
};

extern LCD_1IN14_Panel LCD_1IN14;

void LCD_1IN14_Init(uint8_t scan_direction);
void LCD_1IN14_Clear(uint16_t color);
void LCD_1IN14_Display(const uint8_t* frame);
// LCD_1IN14_Display in two halves, so that the next frame can be drawn into
// the same image while this one goes out: _Begin sends the window and starts
// the frame; LCD_1IN14_Wait_Frame_Taken(n) returns once the first n bytes
// of the frame have been read from the image (they may then be drawn over),
// at once when no frame is under way; _End waits until the frame has left,
// then switches the panel's display on. Between the two, `panel_index` must
// not change and no other call of the driver is made.
void LCD_1IN14_Display_Begin(const uint8_t* frame);
void LCD_1IN14_Wait_Frame_Taken(uint32_t bytes);
void LCD_1IN14_Display_End(void);
