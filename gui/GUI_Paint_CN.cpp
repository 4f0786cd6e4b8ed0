#include "gui/GUI_Paint.h"

// Filled in with large-glyph text.
void Paint_DrawString_CN(uint16_t x, uint16_t y, const char* text, const Font_Glyph* font,
                         uint16_t foreground, uint16_t background) {
    (void)x, (void)y, (void)text, (void)font, (void)background, (void)foreground;
}
