// ASCII text in the fixed-cell fonts.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/GUI_Paint.h"

namespace {

// Codes without a glyph are drawn as this one, so the table is never read
// outside its 95 glyphs.
constexpr uint8_t REPLACEMENT_CHARACTER = '?';

// Holds every value the pages pass: any float with up to 22 decimals before
// the cut ("-340282346638528859811704183484516925440.000" is 44 characters).
constexpr size_t NUMBER_TEXT_SIZE = 64;

} // namespace

void Paint_DrawChar(uint16_t x, uint16_t y, uint8_t character, const Font_Ascii* font,
                    uint16_t background, uint16_t foreground) {
    if (x >= Paint.Width || y >= Paint.Height) {
        return;
    }
    if (font == nullptr || font->Table == nullptr) {
        return;
    }
    if (character < FONT_ASCII_FIRST || character > FONT_ASCII_LAST) {
        character = REPLACEMENT_CHARACTER;
    }

    const size_t row_bytes = (font->Width + 7u) / 8u;
    const uint8_t* row = font->Table + (character - FONT_ASCII_FIRST) * font->Height * row_bytes;
    // A cell reaching past the last 16-bit coordinate is clipped there
    // instead of wrapping round to column or row 0. Pixels beyond the image
    // are dropped by Paint_SetPixel.
    const uint32_t columns = std::min<uint32_t>(font->Width, 0x10000u - x);
    const uint32_t rows = std::min<uint32_t>(font->Height, 0x10000u - y);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t k = 0; k < columns; ++k) {
            const bool ink = (row[k / 8] & (0x80u >> (k % 8))) != 0;
            Paint_SetPixel(static_cast<uint16_t>(x + k), static_cast<uint16_t>(y + r),
                           ink ? foreground : background);
        }
        row += row_bytes;
    }
}

void Paint_DrawString_EN(uint16_t x, uint16_t y, const char* text, const Font_Ascii* font,
                         uint16_t foreground, uint16_t background) {
    if (x >= Paint.Width || y >= Paint.Height || text == nullptr || *text == '\0') {
        return;
    }
    if (font == nullptr) {
        return;
    }

    // The pen is kept in 32 bits so that neither the edge tests nor the
    // advance wrap at 16 bits: a pen beyond column 65535 starts a new line
    // instead of coming back at column 0. Where a character is drawn the pen
    // is always inside the 16-bit range (it is x, y or ends within the image).
    uint32_t px = x;
    uint32_t py = y;
    for (const char* c = text; *c != '\0'; ++c) {
        if (px + font->Width > Paint.Width) {
            // Next line, under the first character.
            px = x;
            py += font->Height;
        }
        if (py + font->Height > Paint.Height) {
            // Past the bottom: start again over the first line.
            px = x;
            py = y;
        }
        Paint_DrawChar(static_cast<uint16_t>(px), static_cast<uint16_t>(py),
                       static_cast<uint8_t>(*c), font, background, foreground);
        px += font->Width;
    }
}

// The value is formatted with one decimal more than asked and that decimal is
// cut off, so 1.29 with 1 decimal shows "1.2" (not rounded to 1.3); with no
// decimals the point goes too: 7.96 is formatted "8.0" and shows "8".
//
// Infinities and NaN have no decimals to cut and are drawn as formatted
// ("inf", "-nan"). A number longer than the buffer shows the leading
// characters of its cut text that fit.
void Paint_DrawNum(uint16_t x, uint16_t y, double value, const Font_Ascii* font, uint16_t digits,
                   uint16_t foreground, uint16_t background) {
    char text[NUMBER_TEXT_SIZE];
    const int formatted = snprintf(text, sizeof text, "%.*lf", digits + 1, value);
    if (formatted < 0) {
        return;
    }

    size_t length = static_cast<size_t>(formatted); // of the whole text, even when cut
    if (std::isfinite(value)) {
        const size_t cut = digits == 0 ? 2 : 1;
        length = length > cut ? length - cut : 0;
    }
    if (length >= sizeof text) {
        length = sizeof text - 1;
    }
    text[length] = '\0';

    Paint_DrawString_EN(x, y, text, font, foreground, background);
}
