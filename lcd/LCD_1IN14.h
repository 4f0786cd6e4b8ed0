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
