/*
 * Opens font faces through FreeType and turns single characters into trimmed 1-bit images.
 * Open_Face finds the face and copies its names into a Face, whose handle Render then uses. A
 * successful open leaves that handle open, so it is valid only until it or its FT_Library is
 * released. Render sets the size on each call and copies the pixels into the Ink, since FreeType
 * reuses the face's one glyph slot for the next character.
 */
#include "render.h"

#include <algorithm>
#include <cstdio>

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

namespace fontgen {
namespace {

// Name-table entry `id`, from the Windows (UTF-16BE) or Macintosh (Roman)
// records; characters outside ASCII become '?'.
std::string Sfnt_Name(FT_Face face, FT_UShort id) {
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    std::string mac;
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id) {
            continue;
        }
        // A Windows record in US English (0x409) wins at once, wherever it stands in the table.
        if (name.platform_id == TT_PLATFORM_MICROSOFT && name.language_id == 0x409) {
            std::string text;
            for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {
                // Two bytes make one big-endian unit: 0x00 0x41 gives 'A'. An odd last byte is
                // ignored.
                const unsigned c = name.string[k] << 8 | name.string[k + 1];
                if (c == 0xA9) {
                    text += "(c)";
                } else {
                    text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
                }
            }
            return text;
        }
        // The first non-empty Macintosh record is only a fallback, so the search goes on for a
        // Windows one. With neither, the result is empty.
        if (name.platform_id == TT_PLATFORM_MACINTOSH && mac.empty()) {
            for (FT_UInt k = 0; k < name.string_len; ++k) {
                mac.push_back(name.string[k] < 0x80 ? static_cast<char>(name.string[k]) : '?');
            }
        }
    }
    return mac;
}

std::string Base_Name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool Open_Face(FT_Library library, const std::string& path, const std::string& family, Face* out) {
    FT_Face probe;
    // A negative index opens no particular face; the probe serves only to read the face count.
    if (FT_New_Face(library, path.c_str(), -1, &probe) != 0) {
        fprintf(stderr, "fontgen: cannot open %s\n", path.c_str());
        return false;
    }
    const FT_Long faces = probe->num_faces;
    FT_Done_Face(probe);
    for (FT_Long index = 0; index < faces; ++index) {
        FT_Face face;
        if (FT_New_Face(library, path.c_str(), index, &face) != 0) {
            continue;
        }
        // An index that fails to open was skipped, so an empty family takes the first face that
        // does open.
        if (family.empty() || family == face->family_name) {
            out->face = face;
            out->file = Base_Name(path);
            out->family = face->family_name;
            out->style = face->style_name;
            out->version = Sfnt_Name(face, TT_NAME_ID_VERSION_STRING);
            out->copyright = Sfnt_Name(face, TT_NAME_ID_COPYRIGHT);
            return true;
        }
        FT_Done_Face(face);
    }
    fprintf(stderr, "fontgen: no face \"%s\" in %s\n", family.c_str(), path.c_str());
    return false;
}

bool Render(const Face& face, uint32_t codepoint, long size_64, bool mono, Ink* out) {
    FT_Face f = face.face;
    // A width of 0 means the same as the height, and at 72 dpi a point is one pixel, so size_64 =
    // 640 gives an em of 10 pixels.
    if (FT_Set_Char_Size(f, 0, size_64, 72, 72) != 0) {
        return false;
    }
    // Index 0 is the font's missing-glyph shape, which must not pass for the character.
    const FT_UInt index = FT_Get_Char_Index(f, codepoint);
    if (index == 0) {
        fprintf(stderr, "fontgen: %s has no U+%04X\n", face.file.c_str(), codepoint);
        return false;
    }
    const FT_Int32 load = mono ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING;
    if (FT_Load_Glyph(f, index, load) != 0 ||
        FT_Render_Glyph(f->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) {
        return false;
    }
    const FT_Bitmap& bm = f->glyph->bitmap;
    // Reads both raster kinds. Mono rows pack eight pixels a byte, leftmost in bit 7, so x = 10 is
    // bit 5 of byte 1; gray rows hold one coverage byte a pixel.
    auto lit = [&](unsigned x, unsigned y) {
        const unsigned char* row = bm.buffer + static_cast<long>(y) * bm.pitch;
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
            return ((row[x / 8] >> (7 - x % 8)) & 1) != 0;
        }
        return row[x] >= 128;
    };
    // Trim to the ink actually set.
    int x0 = static_cast<int>(bm.width), x1 = -1, y0 = static_cast<int>(bm.rows), y1 = -1;
    // The box starts inside out, so the first lit pixel sets all four edges, and x1 stays -1 if
    // there is none.
    for (unsigned y = 0; y < bm.rows; ++y) {
        for (unsigned x = 0; x < bm.width; ++x) {
            if (lit(x, y)) {
                x0 = std::min(x0, static_cast<int>(x));
                x1 = std::max(x1, static_cast<int>(x));
                y0 = std::min(y0, static_cast<int>(y));
                y1 = std::max(y1, static_cast<int>(y));
            }
        }
    }
    *out = Ink{};
    // The advance is in 1/64 pixel; adding 32 rounds to nearest, so 480 (7.5 pixels) becomes 8. It
    // is set before the no-ink return because a space still has an advance.
    out->advance = static_cast<int>((f->glyph->advance.x + 32) >> 6);
    if (x1 < 0) {
        return true; // no ink (a space)
    }
    out->left = f->glyph->bitmap_left + x0;
    // bitmap_top counts upwards from the baseline, so trimming blank rows lowers it: 10 with y0 =
    // 2 gives 8.
    out->top = f->glyph->bitmap_top - y0;
    out->width = x1 - x0 + 1;
    out->height = y1 - y0 + 1;
    out->on.assign(static_cast<size_t>(out->width) * out->height, 0);
    for (int j = 0; j < out->height; ++j) {
        for (int i = 0; i < out->width; ++i) {
            out->on[static_cast<size_t>(j) * out->width + i] =
                lit(static_cast<unsigned>(x0 + i), static_cast<unsigned>(y0 + j)) ? 1 : 0;
        }
    }
    return true;
}

} // namespace fontgen
