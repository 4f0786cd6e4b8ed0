/*
 * Draws pixels, characters, numbers and two-byte text into a packed image buffer. new_image must
 * come first, as it fills the record that the other methods read. Text methods work out glyph
 * cells and pass each dot to set_pixel, which clips, rotates, mirrors and packs it; clear alone
 * writes the buffer directly. The caller owns the memory, which must hold row_bytes times
 * mem_height bytes for whichever scale is in use, since no method knows its size.
 */
#include "reference/paint_reference.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace ref {

// Partly filled bytes are rounded up: 10 pixels at scale 2 take 2 bytes. Only scale 65 can pass
// the 16-bit limit, at width 32768 with 65536 bytes. On false, *row_bytes is left alone.
bool Row_Bytes(uint16_t scale, uint16_t width, uint16_t* row_bytes) {
    uint32_t bytes;
    switch (scale) {
    case 2:
        bytes = (width + 7u) / 8u;
        break;
    case 4:
        bytes = (width + 3u) / 4u;
        break;
    case 16:
        bytes = (width + 1u) / 2u;
        break;
    case 65:
        bytes = 2u * width;
        break;
    default:
        return false;
    }
    if (bytes > 0xFFFFu) {
        return false;
    }
    *row_bytes = static_cast<uint16_t>(bytes);
    return true;
}

void Painter::new_image(uint8_t* memory, uint16_t width, uint16_t height, uint16_t rotate,
                        uint16_t color) {
    rec.memory = memory;
    rec.mem_width = width;
    rec.mem_height = height;
    rec.row_count = height;
    rec.color = color;
    rec.rotate = rotate;
    rec.mirror = 0;
    rec.scale = 2;
    // The result can be ignored: at scale 2 even a width of 65535 needs only 8192 bytes.
    Row_Bytes(2, width, &rec.row_bytes);
    // width and height describe the image as the caller sees it, while mem_width and mem_height
    // keep the stored shape; a quarter turn swaps the first pair.
    if (rotate == 0 || rotate == 180) {
        rec.width = width;
        rec.height = height;
    } else {
        rec.width = height;
        rec.height = width;
    }
}

void Painter::set_rotate(uint16_t rotate) {
    if (rotate == 0 || rotate == 90 || rotate == 180 || rotate == 270) {
        rec.rotate = rotate;
    }
}

void Painter::set_scale(uint16_t scale) {
    uint16_t row_bytes;
    // Scale and row length change together or not at all, since set_pixel and clear combine them.
    // Pixels already stored are not converted.
    if (Row_Bytes(scale, rec.mem_width, &row_bytes)) {
        rec.scale = scale;
        rec.row_bytes = row_bytes;
    }
}

// x and y are in the caller's rotated view; sx and sy below are the stored column and row.
void Painter::set_pixel(uint16_t x, uint16_t y, uint16_t color) {
    if (x >= rec.width || y >= rec.height) {
        return;
    }
    const uint32_t w = rec.mem_width, h = rec.mem_height;
    uint32_t sx, sy;
    switch (rec.rotate) {
    case 0:
        sx = x;
        sy = y;
        break;
    case 90:
        // For a 200 by 100 memory image, (10, 20) lands at column 179, row 10. If y exceeds w - 1
        // the mask turns the negative result into a value of at least w, which the later bounds
        // check drops.
        sx = (w - 1 - y) & 0xFFFFu;
        sy = x;
        break;
    case 180:
        sx = (w - 1 - x) & 0xFFFFu;
        sy = (h - 1 - y) & 0xFFFFu;
        break;
    case 270:
        sx = y;
        sy = (h - 1 - x) & 0xFFFFu;
        break;
    default:
        return;
    }
    // Mirroring works on stored coordinates, so it has to follow the rotation: 1 flips columns, 2
    // flips rows, 3 flips both.
    switch (rec.mirror) {
    case 0:
        break;
    case 1:
        sx = (w - 1 - sx) & 0xFFFFu;
        break;
    case 2:
        sy = (h - 1 - sy) & 0xFFFFu;
        break;
    case 3:
        sx = (w - 1 - sx) & 0xFFFFu;
        sy = (h - 1 - sy) & 0xFFFFu;
        break;
    default:
        return;
    }
    // Needed besides the first check because set_rotate leaves width and height as they were.
    // After a change from 0 to 90 on a 200 by 100 image, x = 150 passes above but gives row 150.
    if (sx >= w || sy >= h) {
        return;
    }
    uint8_t* row = rec.memory + static_cast<size_t>(sy) * rec.row_bytes;
    switch (rec.scale) {
    case 2: {
        uint8_t& byte = row[sx / 8];
        // The leftmost pixel is the top bit: sx = 10 is bit 5 of byte 1. Clearing the bit before
        // setting it keeps the seven neighbours.
        const unsigned bit = 7 - sx % 8;
        byte = static_cast<uint8_t>((byte & ~(1u << bit)) | ((color & 1u) << bit));
        break;
    }
    case 4: {
        uint8_t& byte = row[sx / 4];
        const unsigned shift = 6 - 2 * (sx % 4); // pixel 0 in bits 7-6
        byte = static_cast<uint8_t>((byte & ~(3u << shift)) | ((color & 3u) << shift));
        break;
    }
    case 16: {
        uint8_t& byte = row[sx / 2];
        // Even columns use the high half of the byte, odd ones the low half.
        const unsigned shift = sx % 2 == 0 ? 4 : 0;
        byte = static_cast<uint8_t>((byte & ~(0xFu << shift)) | ((color & 0xFu) << shift));
        break;
    }
    case 65:
        // The high byte is stored first.
        row[2 * sx] = static_cast<uint8_t>(color >> 8);
        row[2 * sx + 1] = static_cast<uint8_t>(color & 0xFF);
        break;
    default:
        break;
    }
}

// Fills the stored rows whatever the rotation and mirroring, including the padding bits at row
// ends.
void Painter::clear(uint16_t color) {
    const size_t total = static_cast<size_t>(rec.row_bytes) * rec.row_count;
    switch (rec.scale) {
    case 2:
    case 4:
        // The colour's low byte is written as it is, not spread over the pixels: at scale 2,
        // colour 1 sets one pixel in eight, and 0xFF sets them all.
        for (size_t i = 0; i < total; ++i) {
            rec.memory[i] = static_cast<uint8_t>(color & 0xFF);
        }
        break;
    case 16:
        for (size_t i = 0; i < total; ++i) {
            // Multiplying by 0x11 copies the value into both halves: 0xA becomes 0xAA.
            rec.memory[i] = static_cast<uint8_t>((color & 0xF) * 0x11);
        }
        break;
    case 65:
        for (size_t r = 0; r < rec.row_count; ++r) {
            for (size_t px = 0; px < rec.mem_width; ++px) {
                rec.memory[r * rec.row_bytes + 2 * px] = static_cast<uint8_t>(color >> 8);
                rec.memory[r * rec.row_bytes + 2 * px + 1] = static_cast<uint8_t>(color & 0xFF);
            }
        }
        break;
    default:
        break;
    }
}

// Takes background before foreground, the reverse of the other text methods.
void Painter::draw_char(uint16_t x, uint16_t y, uint8_t character, const Font_Ascii& font,
                        uint16_t background, uint16_t foreground) {
    if (x >= rec.width || y >= rec.height) {
        return;
    }
    if (character < 0x20 || character > 0x7E) {
        character = '?';
    }
    const size_t b = (font.Width + 7u) / 8u;
    // Glyphs start at the space character and each row fills whole bytes. With an 8-row font 5
    // pixels wide, 'A' starts at 33 * 8 * 1 = 264.
    const uint8_t* glyph = font.Table + (character - 0x20u) * font.Height * b;
    for (uint32_t r = 0; r < font.Height; ++r) {
        for (uint32_t k = 0; k < font.Width; ++k) {
            const uint32_t px = x + k, py = y + r;
            if (px > 0xFFFFu || py > 0xFFFFu) {
                continue;
            }
            const bool ink = (glyph[r * b + k / 8] >> (7 - k % 8)) & 1u;
            set_pixel(static_cast<uint16_t>(px), static_cast<uint16_t>(py),
                      ink ? foreground : background);
        }
    }
}

void Painter::draw_string_en(uint16_t x, uint16_t y, const char* text, const Font_Ascii& font,
                             uint16_t foreground, uint16_t background) {
    if (x >= rec.width || y >= rec.height || text[0] == '\0') {
        return;
    }
    // 64 bits keep the pen from wrapping, so the comparisons below stay true to the real position.
    uint64_t px = x, py = y;
    for (size_t i = 0; text[i] != '\0'; ++i) {
        if (px + font.Width > rec.width) {
            px = x;
            py += font.Height;
        }
        // Text past the bottom starts again at (x, y) and overwrites. With 10 by 10 cells in a 30
        // by 20 image from (10, 0), the fifth character returns to (10, 0). A cell too big even
        // there is drawn clipped.
        if (py + font.Height > rec.height) {
            px = x;
            py = y;
        }
        // Where a character is drawn the pen lies in the image or at (x, y).
        if (px <= 0xFFFFu && py <= 0xFFFFu) {
            draw_char(static_cast<uint16_t>(px), static_cast<uint16_t>(py),
                      static_cast<uint8_t>(text[i]), font, background, foreground);
        }
        px += font.Width;
    }
}

void Painter::draw_num(uint16_t x, uint16_t y, double value, const Font_Ascii& font,
                       uint16_t digits, uint16_t foreground, uint16_t background) {
    // One extra decimal is formatted and then cut off, so 2.456 with 2 digits shows 2.45, not
    // 2.46. With 0 digits the point goes too; 2.96 formats as 3.0 and shows 3.
    const int precision = digits + 1;
    const int length = snprintf(nullptr, 0, "%.*lf", precision, value);
    if (length < 0) {
        return;
    }
    std::vector<char> formatted(static_cast<size_t>(length) + 1);
    // The buffer is the length measured above; GCC's -O2 range analysis cannot
    // see that and calls the write truncated.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    snprintf(formatted.data(), formatted.size(), "%.*lf", precision, value);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    std::string text(formatted.data(), static_cast<size_t>(length));
    // Infinities and NaN have no decimals to cut.
    if (!std::isnan(value) && !std::isinf(value)) {
        const size_t cut = digits == 0 ? 2 : 1;
        text.resize(text.size() > cut ? text.size() - cut : 0);
    }
    if (text.size() > 63) {
        text.resize(63);
    }
    draw_string_en(x, y, text.c_str(), font, foreground, background);
}

void Painter::glyph_box(uint16_t x, uint16_t y, const Font_GlyphEntry& glyph,
                        const Font_Glyph& font, uint16_t foreground, uint16_t background) {
    const size_t b = (font.Width + 7u) / 8u;
    for (uint32_t r = 0; r < font.Height; ++r) {
        for (uint32_t k = 0; k < font.Width; ++k) {
            // Coordinates wrap at 16 bits here, whereas draw_char skips such dots.
            const auto px = static_cast<uint16_t>((x + k) & 0xFFFFu);
            const auto py = static_cast<uint16_t>((y + r) & 0xFFFFu);
            if ((glyph.Bitmap[r * b + k / 8] >> (7 - k % 8)) & 1u) {
                set_pixel(px, py, foreground);
            } else if (background != 0xFFFF) {
                set_pixel(px, py, background);
            }
        }
    }
}

void Painter::draw_string_cn(uint16_t x, uint16_t y, const char* text, const Font_Glyph& font,
                             uint16_t foreground, uint16_t background) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the test
    // for ASCII.
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    uint32_t px = x;
    size_t i = 0;
    while (t[i] != 0) {
        const uint8_t b0 = t[i];
        const Font_GlyphEntry* found = nullptr;
        uint32_t advance;
        if (b0 < 0x80) {
            // ASCII matches on the first code byte alone, and the first entry found wins. The pen
            // moves by NarrowWidth although glyph_box paints the full Width, so a following glyph
            // can paint over part of this box.
            for (size_t e = 0; e < font.Count && found == nullptr; ++e) {
                if (font.Table[e].Code[0] == b0) {
                    found = &font.Table[e];
                }
            }
            advance = font.NarrowWidth;
            i += 1;
        } else if (t[i + 1] == 0) {
            advance = font.Width;
            // Moves one byte only, so that the loop meets the terminator instead of stepping over
            // it.
            i += 1;
        } else {
            const uint8_t b1 = t[i + 1];
            for (size_t e = 0; e < font.Count && found == nullptr; ++e) {
                if (font.Table[e].Code[0] == b0 && font.Table[e].Code[1] == b1) {
                    found = &font.Table[e];
                }
            }
            advance = font.Width;
            i += 2;
        }
        // An unknown character draws nothing, but the pen still moves and leaves a gap.
        if (found != nullptr) {
            glyph_box(static_cast<uint16_t>(px), y, *found, font, foreground, background);
        }
        // The pen wraps at 16 bits and never starts a new line, unlike in draw_string_en.
        px = (px + advance) & 0xFFFFu;
    }
}

} // namespace ref
