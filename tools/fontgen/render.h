// FreeType side of the font generator: opening a face and rendering one
// character to a trimmed 1-bit ink image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace fontgen {

struct Face {
    FT_Face face = nullptr;
    std::string file;      // file name without its folder
    std::string family;    // e.g. "DejaVu Sans"
    std::string style;     // e.g. "Bold"
    std::string version;   // the font's version string
    std::string copyright; // the font's copyright notice
};

// Opens `path`. In a collection, picks the face whose family name is
// `family` (empty: the first face). Prints a message and returns false on
// failure.
bool Open_Face(FT_Library library, const std::string& path, const std::string& family, Face* out);

// Ink of one character, trimmed to its bounding box. Pixel (i, j) of the
// box lies at pen column left + i and at row j below the row `top` pixels
// above the baseline.
struct Ink {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int advance = 0;         // pen advance in whole pixels
    std::vector<uint8_t> on; // width * height, 1 = ink
    bool at(int i, int j) const { return on[static_cast<size_t>(j) * width + i] != 0; }
};

// Renders `codepoint` at an em of size_64 / 64 pixels. `mono` uses the
// font's hinting for a 1-bit raster (small sizes); otherwise an anti-aliased
// raster is cut at half coverage (large sizes).
bool Render(const Face& face, uint32_t codepoint, long size_64, bool mono, Ink* out);

} // namespace fontgen
