#include "gui/GUI_Paint_Glyph.h"

#include <cstdint>
#include <cstring>

#include "gui/GUI_Paint.h"

namespace {

// Clear glyph bits leave the image as it is under this background.
constexpr uint16_t TRANSPARENT_BACKGROUND = 0xFFFF;

// Where the pixels of a glyph box go: Paint_SetPixel in general, or
// straight into the upright, unmirrored RGB565 image that the pages draw.
// For that image Paint_SetPixel comes down to its bounds tests and two byte
// stores; the direct writer makes the same tests (the row once per row) and
// the same stores without a call per pixel, which is most of a clock
// panel's drawing time on the chip.
struct Pixels_Through_Paint {
    uint16_t py = 0;
    bool begin_row(uint16_t y) {
        py = y;
        return true;
    }
    void put(uint16_t px, uint16_t color) const { Paint_SetPixel(px, py, color); }
};

struct Pixels_Direct {
    uint8_t* image;
    uint16_t row_bytes;
    uint16_t x_limit; // the smaller of the drawing and the stored width
    uint16_t y_limit;
    uint8_t* row = nullptr;
    bool begin_row(uint16_t y) {
        if (y >= y_limit) {
            return false;
        }
        row = image + static_cast<uint32_t>(y) * row_bytes;
        return true;
    }
    void put(uint16_t px, uint16_t color) const {
        if (px < x_limit) {
            row[2u * px] = static_cast<uint8_t>(color >> 8);
            row[2u * px + 1u] = static_cast<uint8_t>(color);
        }
    }
};

bool Plain_Rgb565_Image() {
    return Paint.Rotate == ROTATE_0 && Paint.Mirror == MIRROR_NONE && Paint.Scale == 65;
}

// Clear bits cost nothing when the background is transparent: a zero byte
// skips eight pixels at once.
template <typename Pixels>
void Draw_Bits(uint16_t x, uint16_t y, const uint8_t* bits, uint16_t width, uint16_t height,
               uint16_t foreground, uint16_t background, Pixels pixels) {
    const bool paint_background = background != TRANSPARENT_BACKGROUND;
    const uint16_t row_bytes = static_cast<uint16_t>((width + 7u) / 8u);
    for (uint16_t r = 0; r < height; ++r, bits += row_bytes) {
        if (!pixels.begin_row(static_cast<uint16_t>(y + r))) {
            continue;
        }
        uint16_t px = x;
        for (uint16_t k = 0; k < width; k += 8) {
            unsigned byte = bits[k / 8u];
            const uint16_t n = width - k < 8 ? static_cast<uint16_t>(width - k) : 8;
            if (byte == 0 && !paint_background) {
                px = static_cast<uint16_t>(px + n);
                continue;
            }
            for (uint16_t i = 0; i < n; ++i, byte <<= 1, ++px) {
                if (byte & 0x80u) {
                    pixels.put(px, foreground);
                } else if (paint_background) {
                    pixels.put(px, background);
                }
            }
        }
    }
}

// The pages' case: ink only (transparent background) and the whole box
// within the image's columns, so no pixel needs a column test. Each row
// walks only the set bits of its non-zero bytes, and a pixel is one
// halfword store of the colour already in memory order (the image and its
// rows start on even addresses; the caller checks).
// Kept out of line: inlined into the text loop it runs short of registers.
__attribute__((noinline)) void Draw_Ink_Unclipped(const Pixels_Direct& target, uint16_t x,
                                                  uint16_t y, const uint8_t* bits, uint16_t width,
                                                  uint16_t height, uint16_t color) {
    const uint8_t in_memory_order[2] = {static_cast<uint8_t>(color >> 8),
                                        static_cast<uint8_t>(color)};
    uint16_t pixel;
    memcpy(&pixel, in_memory_order, sizeof pixel);
    const uint16_t row_bytes = static_cast<uint16_t>((width + 7u) / 8u);
    const unsigned last_bits = width - 8u * (row_bytes - 1u); // 1..8 used in the last byte
    const unsigned last_mask = (0xFFu << (8u - last_bits)) & 0xFFu;
    for (uint16_t r = 0; r < height; ++r, bits += row_bytes) {
        const uint16_t py = static_cast<uint16_t>(y + r);
        if (py >= target.y_limit) {
            continue;
        }
        auto* p = reinterpret_cast<uint16_t*>(
            target.image + static_cast<uint32_t>(py) * target.row_bytes + 2u * x);
        for (uint16_t k = 0; k < row_bytes; ++k, p += 8) {
            // The byte in the top bits: the next pixel's bit is the sign.
            uint32_t rest =
                static_cast<uint32_t>(k + 1u == row_bytes ? bits[k] & last_mask : bits[k]) << 24;
            for (uint16_t* q = p; rest != 0; rest <<= 1, ++q) {
                if (rest & 0x80000000u) {
                    *q = pixel;
                }
            }
        }
    }
}

} // namespace

void Paint_DrawGlyphBox(uint16_t x, uint16_t y, const Font_GlyphEntry& glyph,
                        const Font_Glyph* font, uint16_t foreground, uint16_t background) {
    // A malformed record must not make us read past the entry.
    if ((font->Width + 7u) / 8u * font->Height > sizeof glyph.Bitmap) {
        return;
    }
    if (!Plain_Rgb565_Image()) {
        Draw_Bits(x, y, glyph.Bitmap, font->Width, font->Height, foreground, background,
                  Pixels_Through_Paint{});
        return;
    }
    const Pixels_Direct direct{Paint.Image, Paint.RowBytes,
                               Paint.Width < Paint.MemWidth ? Paint.Width : Paint.MemWidth,
                               Paint.Height < Paint.MemHeight ? Paint.Height : Paint.MemHeight};
    const bool even = (reinterpret_cast<uintptr_t>(Paint.Image) & 1u) == 0;
    if (background == TRANSPARENT_BACKGROUND && even && font->Width > 0 &&
        static_cast<uint32_t>(x) + font->Width <= direct.x_limit) {
        Draw_Ink_Unclipped(direct, x, y, glyph.Bitmap, font->Width, font->Height, foreground);
    } else {
        Draw_Bits(x, y, glyph.Bitmap, font->Width, font->Height, foreground, background, direct);
    }
}
