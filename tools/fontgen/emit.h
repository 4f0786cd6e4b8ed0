// Writing the generated font units (fonts/font*.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render.h"

namespace fontgen {

// A fixed-size 1-bit glyph cell.
struct Cell {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> on;

    Cell(int w, int h) : width(w), height(h), on(static_cast<size_t>(w) * h, 0) {}
    bool get(int x, int y) const { return on[static_cast<size_t>(y) * width + x] != 0; }
    void set(int x, int y) { on[static_cast<size_t>(y) * width + x] = 1; }
};

// Rows of ceil(width / 8) bytes, leftmost pixel in bit 7, unused bits zero.
std::vector<uint8_t> Pack(const Cell& cell);

// Where the shapes came from, for the generated file's header.
struct Source {
    const Face* face;
    std::string package; // the Debian package that ships the font
    std::string license;
    std::string rendering; // how the glyphs were sized and placed
};

bool Write_Ascii_Font(const std::string& dir, const std::string& name,
                      const std::vector<Cell>& glyphs, const Source& source);

struct Entry {
    uint8_t code[2];
    std::string label; // comment above the entry
    Cell cell;
};

bool Write_Glyph_Font(const std::string& dir, const std::string& name, int narrow_width,
                      const std::vector<Entry>& entries, const Source& source);

} // namespace fontgen
