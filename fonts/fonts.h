// Font records of the built-in bitmap fonts.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixed-cell ASCII font: 95 glyphs, 0x20..0x7E in code order. Each glyph is
// Height rows of ceil(Width / 8) bytes, leftmost pixel in bit 7.
struct Font_Ascii {
    const uint8_t* Table;
    uint16_t Width;
    uint16_t Height;
};

constexpr uint8_t FONT_ASCII_FIRST = 0x20;
constexpr uint8_t FONT_ASCII_LAST = 0x7E;
constexpr size_t FONT_ASCII_GLYPHS = FONT_ASCII_LAST - FONT_ASCII_FIRST + 1;

constexpr size_t Font_Ascii_Table_Size(uint16_t width, uint16_t height) {
    return FONT_ASCII_GLYPHS * height * ((width + 7u) / 8u);
}

extern const Font_Ascii Font12;
extern const Font_Ascii Font16;
extern const Font_Ascii Font24;

// Large-glyph font looked up by character code.
constexpr size_t FONT_GLYPH_BITMAP_BYTES = 1586;

struct Font_GlyphEntry {
    uint8_t Code[2]; // lead and second byte, or the one-byte code and 0x00
    uint8_t Bitmap[FONT_GLYPH_BITMAP_BYTES];
};
static_assert(sizeof(Font_GlyphEntry) == 1588, "glyph entries are 1588 bytes");

struct Font_Glyph {
    const Font_GlyphEntry* Table;
    uint16_t Count;
    uint16_t NarrowWidth; // advance after a one-byte character
    uint16_t Width;       // box width, and advance after a two-byte character
    uint16_t Height;
};

extern const Font_Glyph Font32CN;
extern const Font_Glyph Font96CN;
