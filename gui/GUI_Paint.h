// Drawing into the one in-memory frame: pixels, ASCII text and large glyphs.
#pragma once

#include <cstdint>

#include "fonts/fonts.h"

constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t BLACK = 0x0000;

constexpr uint16_t ROTATE_0 = 0;
constexpr uint16_t ROTATE_90 = 90;
constexpr uint16_t ROTATE_180 = 180;
constexpr uint16_t ROTATE_270 = 270;

constexpr uint16_t MIRROR_NONE = 0;
constexpr uint16_t MIRROR_HORIZONTAL = 1;
constexpr uint16_t MIRROR_VERTICAL = 2;
constexpr uint16_t MIRROR_ORIGIN = 3;

struct Paint_Image {
    uint8_t* Image;
    uint16_t Width;
    uint16_t Height;
    uint16_t MemWidth;
    uint16_t MemHeight;
    uint16_t Color;
    uint16_t Rotate;
    uint16_t Mirror;
    uint16_t RowBytes;
    uint16_t RowCount;
    uint16_t Scale;
};

extern Paint_Image Paint;

// Image buffer and pixels.
void Paint_NewImage(uint8_t* image, uint16_t width, uint16_t height, uint16_t rotate,
                    uint16_t color);
void Paint_SetRotate(uint16_t rotate);
// Ignores an unknown format, and RGB565 for an image 32768 or more pixels
// wide (its row would not fit the 16-bit row length).
void Paint_SetScale(uint16_t scale);
void Paint_SetPixel(uint16_t x, uint16_t y, uint16_t color);
void Paint_Clear(uint16_t color);
// The same for `row_count` stored rows from `first_row` on (clipped to the
// image): whatever the rotation, stored row r is bytes r * RowBytes on.
void Paint_Clear_Rows(uint16_t color, uint16_t first_row, uint16_t row_count);

// ASCII text.
void Paint_DrawChar(uint16_t x, uint16_t y, uint8_t character, const Font_Ascii* font,
                    uint16_t background, uint16_t foreground);
void Paint_DrawString_EN(uint16_t x, uint16_t y, const char* text, const Font_Ascii* font,
                         uint16_t foreground, uint16_t background);
void Paint_DrawNum(uint16_t x, uint16_t y, double value, const Font_Ascii* font, uint16_t digits,
                   uint16_t foreground, uint16_t background);

// Large glyphs by one-byte or two-byte (GB2312) code. A background of 0xFFFF
// leaves the image unchanged under the glyph's clear bits.
void Paint_DrawString_CN(uint16_t x, uint16_t y, const char* text, const Font_Glyph* font,
                         uint16_t foreground, uint16_t background);
