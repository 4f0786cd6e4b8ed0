#include "gui/GUI_Paint.h"

#include <cstdint>
#include <cstring>

Paint_Image Paint;

namespace {

constexpr uint16_t SCALE_1BIT = 2;
constexpr uint16_t SCALE_2BIT = 4;
constexpr uint16_t SCALE_4BIT = 16;
constexpr uint16_t SCALE_RGB565 = 65;

// False for an unknown format, and for an RGB565 image so wide (32768
// pixels or more) that its row does not fit the 16-bit row length: a
// wrapped length would place rows inside one another and pixels past the
// memory the caller sized.
bool Row_Bytes_For(uint16_t scale, uint16_t width, uint16_t* row_bytes) {
    switch (scale) {
    case SCALE_1BIT:
        *row_bytes = static_cast<uint16_t>((width + 7u) / 8u);
        return true;
    case SCALE_2BIT:
        *row_bytes = static_cast<uint16_t>((width + 3u) / 4u);
        return true;
    case SCALE_4BIT:
        *row_bytes = static_cast<uint16_t>((width + 1u) / 2u);
        return true;
    case SCALE_RGB565:
        if (width > UINT16_MAX / 2u) {
            return false;
        }
        *row_bytes = static_cast<uint16_t>(width * 2u);
        return true;
    default:
        return false;
    }
}

// The image's bytes written a word at a time; the type may alias them.
using Word = uint32_t __attribute__((may_alias));

// Stores `word` into `count` aligned words. On the Cortex-M0+ a store
// multiple takes 1 + n cycles for n words where single stores take 2 each:
// the clear of a frame is much of a panel's drawing time. Seven registers
// (all the low ones but the pointer) hold the value, 28 words a pass.
void Fill_Words(Word* words, size_t count, uint32_t word) {
#if defined(__ARM_ARCH_6M__)
    constexpr size_t PASS = 28;
    if (count >= PASS) {
        // A pass starts while a whole pass still fits: below `limit`. (No
        // division: the M0+ has none, and the library's would run from
        // flash.)
        Word* const limit = words + (count - (PASS - 1));
        // Distinct registers: the register list of a store multiple is a
        // set, so the same value must sit in each of them. Declared last,
        // with no call after them, so that they hold their values at the
        // instruction.
        register Word* at asm("r0") = words;
        register uint32_t a asm("r1") = word;
        register uint32_t b asm("r2") = word;
        register uint32_t c asm("r3") = word;
        register uint32_t d asm("r4") = word;
        register uint32_t e asm("r5") = word;
        register uint32_t f asm("r6") = word;
        register uint32_t g asm("r7") = word;
        __asm volatile("1: stmia %0!, {%1, %2, %3, %4, %5, %6, %7}\n"
                       "   stmia %0!, {%1, %2, %3, %4, %5, %6, %7}\n"
                       "   stmia %0!, {%1, %2, %3, %4, %5, %6, %7}\n"
                       "   stmia %0!, {%1, %2, %3, %4, %5, %6, %7}\n"
                       "   cmp %0, %8\n"
                       "   blo 1b\n"
                       : "+l"(at)
                       : "l"(a), "l"(b), "l"(c), "l"(d), "l"(e), "l"(f), "l"(g), "h"(limit)
                       : "cc", "memory");
        count -= static_cast<size_t>(at - words);
        words = at;
    }
#endif
    for (size_t w = 0; w < count; ++w) {
        words[w] = word;
    }
}

// Fills `total` bytes with `even` at even offsets and `odd` at odd ones: the
// bytes up to the first aligned word one by one, then whole words, then
// the bytes after the last whole word.
void Fill_Pattern2(uint8_t* image, size_t total, uint8_t even, uint8_t odd) {
    size_t i = 0;
    for (; i < total && (reinterpret_cast<uintptr_t>(image + i) & 3u) != 0; ++i) {
        image[i] = (i & 1u) ? odd : even;
    }
    const uint8_t first = (i & 1u) ? odd : even;
    const uint8_t second = (i & 1u) ? even : odd;
    const uint8_t quad[4] = {first, second, first, second};
    uint32_t word;
    memcpy(&word, quad, sizeof word);
    const size_t count = (total - i) / 4u;
    Fill_Words(reinterpret_cast<Word*>(image + i), count, word); // aligned above
    for (i += count * 4u; i < total; ++i) {
        image[i] = (i & 1u) ? odd : even;
    }
}

} // namespace

void Paint_NewImage(uint8_t* image, uint16_t width, uint16_t height, uint16_t rotate,
                    uint16_t color) {
    Paint.Image = image;
    Paint.MemWidth = width;
    Paint.MemHeight = height;
    Paint.RowCount = height;
    Paint.Color = color;
    Paint.Rotate = rotate;
    Paint.Mirror = MIRROR_NONE;
    Paint.Scale = SCALE_1BIT;
    Row_Bytes_For(SCALE_1BIT, width, &Paint.RowBytes);
    const bool upright = rotate == ROTATE_0 || rotate == ROTATE_180;
    Paint.Width = upright ? width : height;
    Paint.Height = upright ? height : width;
}

void Paint_SetRotate(uint16_t rotate) {
    if (rotate == ROTATE_0 || rotate == ROTATE_90 || rotate == ROTATE_180 || rotate == ROTATE_270) {
        Paint.Rotate = rotate;
    }
}

void Paint_SetScale(uint16_t scale) {
    if (Row_Bytes_For(scale, Paint.MemWidth, &Paint.RowBytes)) {
        Paint.Scale = scale;
    }
}

namespace {

// Rotation and mirror of a drawing point into stored coordinates. False
// when the rotation or mirror value is not one of the supported ones.
bool Map_Point(uint16_t x, uint16_t y, uint16_t* mx, uint16_t* my) {
    const uint16_t w = Paint.MemWidth;
    const uint16_t h = Paint.MemHeight;
    if (Paint.Rotate == ROTATE_0) {
        *mx = x;
        *my = y;
    } else if (Paint.Rotate == ROTATE_90) {
        *mx = static_cast<uint16_t>(w - 1u - y);
        *my = x;
    } else if (Paint.Rotate == ROTATE_180) {
        *mx = static_cast<uint16_t>(w - 1u - x);
        *my = static_cast<uint16_t>(h - 1u - y);
    } else if (Paint.Rotate == ROTATE_270) {
        *mx = y;
        *my = static_cast<uint16_t>(h - 1u - x);
    } else {
        return false;
    }
    if (Paint.Mirror > MIRROR_ORIGIN) {
        return false;
    }
    if (Paint.Mirror & MIRROR_HORIZONTAL) {
        *mx = static_cast<uint16_t>(w - 1u - *mx);
    }
    if (Paint.Mirror & MIRROR_VERTICAL) {
        *my = static_cast<uint16_t>(h - 1u - *my);
    }
    return true;
}

// One pixel of the packed formats: a read-modify-write of its byte.
void Store_Packed(uint8_t* row, uint16_t mx, uint16_t color) {
    if (Paint.Scale == SCALE_1BIT) {
        // The pixel takes the colour's lowest bit, as the 2- and 4-bit
        // formats take its lowest bits: 0xFFFF sets, 0x0000 clears, which
        // matches Paint_Clear writing the colour's low byte.
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (mx & 7u));
        uint8_t& byte = row[mx / 8u];
        byte =
            (color & 1u) ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    } else if (Paint.Scale == SCALE_2BIT) {
        const unsigned shift = 2u * (mx & 3u);
        uint8_t& byte = row[mx / 4u];
        byte = static_cast<uint8_t>((byte & ~(0xC0u >> shift)) | (((color & 3u) << 6) >> shift));
    } else if (Paint.Scale == SCALE_4BIT) {
        const unsigned shift = 4u * (mx & 1u);
        uint8_t& byte = row[mx / 2u];
        byte = static_cast<uint8_t>((byte & ~(0xF0u >> shift)) | (((color & 0x0Fu) << 4) >> shift));
    }
}

} // namespace

// Hot path of every text operation: the upright, unmirrored RGB565 image
// that the pages draw takes no mapping and no format dispatch. All
// coordinate arithmetic is unsigned 16-bit: a mapping that goes below zero
// wraps and fails the stored-size test.
void Paint_SetPixel(uint16_t x, uint16_t y, uint16_t color) {
    if (x >= Paint.Width || y >= Paint.Height) {
        return;
    }
    uint16_t mx = x;
    uint16_t my = y;
    if ((Paint.Rotate != ROTATE_0 || Paint.Mirror != MIRROR_NONE) && !Map_Point(x, y, &mx, &my)) {
        return;
    }
    if (mx >= Paint.MemWidth || my >= Paint.MemHeight) {
        return;
    }
    uint8_t* row = Paint.Image + static_cast<uint32_t>(my) * Paint.RowBytes;
    if (Paint.Scale == SCALE_RGB565) {
        row[2u * mx] = static_cast<uint8_t>(color >> 8);
        row[2u * mx + 1u] = static_cast<uint8_t>(color);
    } else {
        Store_Packed(row, mx, color);
    }
}

void Paint_Clear(uint16_t color) {
    Paint_Clear_Rows(color, 0, Paint.RowCount);
}

void Paint_Clear_Rows(uint16_t color, uint16_t first_row, uint16_t row_count) {
    if (Paint.Image == nullptr || first_row >= Paint.RowCount) {
        return;
    }
    const uint16_t rows_left = static_cast<uint16_t>(Paint.RowCount - first_row);
    const size_t total =
        static_cast<size_t>(Paint.RowBytes) * (row_count < rows_left ? row_count : rows_left);
    uint8_t* const start = Paint.Image + static_cast<size_t>(Paint.RowBytes) * first_row;
    if (total == 0) {
        return;
    }
    switch (Paint.Scale) {
    case SCALE_1BIT:
    case SCALE_2BIT: {
        const uint8_t byte = static_cast<uint8_t>(color);
        Fill_Pattern2(start, total, byte, byte);
        break;
    }
    case SCALE_4BIT: {
        const uint8_t byte = static_cast<uint8_t>((color & 0x0Fu) * 0x11u);
        Fill_Pattern2(start, total, byte, byte);
        break;
    }
    case SCALE_RGB565:
        // Rows hold whole pixels: the high byte stays at even offsets.
        Fill_Pattern2(start, total, static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color));
        break;
    default:
        break;
    }
}
