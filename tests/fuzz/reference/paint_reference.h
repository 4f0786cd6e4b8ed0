// A second, plain implementation of the drawing rules, for the fuzz target
// of the drawing API: every pixel goes through one obvious function that
// follows the stored-layout and rotation tables step by step, with no fast
// paths. It keeps its own record and draws into its own memory.
//
// Where the rules leave a choice open, it makes the one the firmware made:
// the 1-bit format stores the colour's lowest bit; ASCII codes outside
// 0x20..0x7E draw the '?' glyph; an ASCII cell is cut at the last 16-bit
// coordinate instead of wrapping to column or row 0, and the text pen does
// not wrap either; a number's text is cut to 63 characters; infinities and
// NaN are drawn as formatted; a lead byte before the terminator advances by
// the box width and ends the text; RGB565 is refused for an image whose row
// would not fit the 16-bit row length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fonts/fonts.h"

namespace ref {

struct Image {
    uint8_t* memory = nullptr;
    uint16_t width = 0, height = 0, mem_width = 0, mem_height = 0, color = 0, rotate = 0,
             mirror = 0, row_bytes = 0, row_count = 0, scale = 0;
};

// Bytes per stored row of `scale` for a `width`-pixel image; false for a
// format the image cannot take.
bool Row_Bytes(uint16_t scale, uint16_t width, uint16_t* row_bytes);

class Painter {
  public:
    Image rec;

    void new_image(uint8_t* memory, uint16_t width, uint16_t height, uint16_t rotate,
                   uint16_t color);
    void set_rotate(uint16_t rotate);
    void set_scale(uint16_t scale);
    void set_pixel(uint16_t x, uint16_t y, uint16_t color);
    void clear(uint16_t color);
    void draw_char(uint16_t x, uint16_t y, uint8_t character, const Font_Ascii& font,
                   uint16_t background, uint16_t foreground);
    void draw_string_en(uint16_t x, uint16_t y, const char* text, const Font_Ascii& font,
                        uint16_t foreground, uint16_t background);
    void draw_num(uint16_t x, uint16_t y, double value, const Font_Ascii& font, uint16_t digits,
                  uint16_t foreground, uint16_t background);
    void draw_string_cn(uint16_t x, uint16_t y, const char* text, const Font_Glyph& font,
                        uint16_t foreground, uint16_t background);

  private:
    void glyph_box(uint16_t x, uint16_t y, const Font_GlyphEntry& glyph, const Font_Glyph& font,
                   uint16_t foreground, uint16_t background);
};

} // namespace ref
