#include "gui/GUI_Paint.h"

// Filled in with ASCII text.
void Paint_DrawChar(uint16_t x, uint16_t y, uint8_t character, const Font_Ascii* font,
                    uint16_t background, uint16_t foreground) {
    (void)x, (void)y, (void)character, (void)font, (void)background, (void)foreground;
}
void Paint_DrawString_EN(uint16_t x, uint16_t y, const char* text, const Font_Ascii* font,
                         uint16_t foreground, uint16_t background) {
    (void)x, (void)y, (void)text, (void)font, (void)background, (void)foreground;
}
void Paint_DrawNum(uint16_t x, uint16_t y, double value, const Font_Ascii* font, uint16_t digits,
                   uint16_t foreground, uint16_t background) {
    (void)x, (void)y, (void)value, (void)font, (void)digits, (void)background, (void)foreground;
}
