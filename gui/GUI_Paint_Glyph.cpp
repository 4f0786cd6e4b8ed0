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

// The image's pixels stored a halfword or a word at a time; the types may
// alias its bytes.
using Halfword = uint16_t __attribute__((may_alias));
using Word = uint32_t __attribute__((may_alias));

// One byte of ink, its pixels from `p` on, a pixel being the low half of
// `pair` (the colour twice, in memory order). A zero byte costs a test; a
// full byte is eight pixels stored as words (four words, or a halfword,
// three words and a halfword when `p` is not word-aligned: every other row
// of a 270-byte-row image); any other byte tests its bits one by one.
__attribute__((always_inline)) inline void Ink_Byte(Halfword* p, unsigned byte, uint32_t pair) {
    if (byte == 0) {
        return;
    }
    if (byte == 0xFFu) {
        if ((reinterpret_cast<uintptr_t>(p) & 2u) == 0) {
            Word* w = reinterpret_cast<Word*>(p);
            w[0] = pair;
            w[1] = pair;
            w[2] = pair;
            w[3] = pair;
        } else {
            p[0] = static_cast<uint16_t>(pair);
            Word* w = reinterpret_cast<Word*>(p + 1);
            w[0] = pair;
            w[1] = pair;
            w[2] = pair;
            p[7] = static_cast<uint16_t>(pair);
        }
        return;
    }
    const uint16_t pixel = static_cast<uint16_t>(pair);
    if (byte & 0x80u) {
        p[0] = pixel;
    }
    if (byte & 0x40u) {
        p[1] = pixel;
    }
    if (byte & 0x20u) {
        p[2] = pixel;
    }
    if (byte & 0x10u) {
        p[3] = pixel;
    }
    if (byte & 0x08u) {
        p[4] = pixel;
    }
    if (byte & 0x04u) {
        p[5] = pixel;
    }
    if (byte & 0x02u) {
        p[6] = pixel;
    }
    if (byte & 0x01u) {
        p[7] = pixel;
    }
}

// GCC at -Os lays the bit tests of an unrolled row out with a branch away
// and back for every set bit; at -O2 it keeps them in line.
#if defined(__GNUC__) && !defined(__clang__)
#define INK_ROWS_OPTIMIZE __attribute__((optimize("O2")))
#else
#define INK_ROWS_OPTIMIZE
#endif

// `rows` consecutive image rows from `row` on, `image_row_bytes` apart, each
// taking the next `row_bytes` bytes of `bits`, of which the first
// `whole_bytes` use all eight bits and a last one, if any, the bits of
// `last_mask`. For the widths of the clock's two fonts (12 and 6 whole
// bytes) the row is unrolled, so a byte costs its load and test and no loop.
template <unsigned Whole>
__attribute__((noinline)) INK_ROWS_OPTIMIZE void
Ink_Rows(uint8_t* row, uint32_t image_row_bytes, const uint8_t* bits, unsigned row_bytes,
         unsigned whole_bytes, unsigned last_mask, uint32_t rows, uint32_t pair) {
    for (; rows != 0; --rows, row += image_row_bytes, bits += row_bytes) {
        auto* p = reinterpret_cast<Halfword*>(row);
        if (Whole != 0) {
#pragma GCC unroll 16
            for (unsigned k = 0; k < Whole; ++k) {
                Ink_Byte(p + 8u * k, bits[k], pair);
            }
        } else {
            for (unsigned k = 0; k < whole_bytes; ++k) {
                Ink_Byte(p + 8u * k, bits[k], pair);
            }
        }
        if (last_mask != 0) {
            Ink_Byte(p + 8u * whole_bytes, bits[whole_bytes] & last_mask, pair);
        }
    }
}

// The pages' case: ink only (transparent background) and the whole box
// within the image's columns, so no pixel needs a column test (the image
// and its rows start on even addresses; the caller checks). Rows are
// unsigned 16-bit sums, as for every other pixel: the box's rows go in runs
// that lie inside the image, split where the sum wraps.
__attribute__((noinline)) void Draw_Ink_Unclipped(const Pixels_Direct& target, uint16_t x,
                                                  uint16_t y, const uint8_t* bits, uint16_t width,
                                                  uint16_t height, uint16_t color) {
    const uint8_t in_memory_order[4] = {
        static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color),
        static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color)};
    uint32_t pair;
    memcpy(&pair, in_memory_order, sizeof pair);
    const unsigned row_bytes = (width + 7u) / 8u;
    const unsigned whole_bytes = width / 8u;
    const unsigned last_mask = (0xFF00u >> (width % 8u)) & 0xFFu; // none for a multiple of 8
    for (uint32_t r = 0; r < height;) {
        const uint32_t py = (y + r) & 0xFFFFu;
        if (py >= target.y_limit) {
            // Off the image until the sum wraps to row 0, or to the end.
            const uint32_t to_wrap = 0x10000u - py;
            r += to_wrap;
            continue;
        }
        uint32_t run = height - r;
        if (run > target.y_limit - py) {
            run = target.y_limit - py;
        }
        uint8_t* row = target.image + py * target.row_bytes + 2u * x;
        const uint8_t* from = bits + r * row_bytes;
        if (whole_bytes == 12 && last_mask == 0) {
            Ink_Rows<12>(row, target.row_bytes, from, row_bytes, whole_bytes, 0, run, pair);
        } else if (whole_bytes == 6 && last_mask == 0) {
            Ink_Rows<6>(row, target.row_bytes, from, row_bytes, whole_bytes, 0, run, pair);
        } else {
            Ink_Rows<0>(row, target.row_bytes, from, row_bytes, whole_bytes, last_mask, run, pair);
        }
        r += run;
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
