// Font generator: renders the firmware's five glyph tables from fonts that
// Debian ships and writes them as fonts/font*.cpp.
//
//   fontgen --out DIR --digits DejaVuSans-Bold.ttf --mono DejaVuSansMono.ttf
//           --cjk NotoSansCJK-Bold.ttc
//
// Usually run through the build: cmake --build build/host --target fonts
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emit.h"
#include "render.h"

namespace fontgen {
namespace {

const char* const DEJAVU_LICENSE =
    "Bitstream Vera Fonts license with the DejaVu changes in the public domain (a free license "
    "that allows embedding; see /usr/share/doc/fonts-dejavu-core/copyright).";
const char* const NOTO_LICENSE =
    "SIL Open Font License, Version 1.1 (see /usr/share/doc/fonts-noto-cjk/copyright).";

// Rectangle of the box that the ink must stay in, inclusive.
struct Area {
    int left, top, right, bottom;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// Sizes and the shared baseline of a set of characters rendered together.
struct Fit {
    long size_64 = 0;
    int above = 0; // highest ink row above the baseline
    int below = 0; // lowest ink row below it
    int widest = 0;
    int advance = 0;
    std::vector<Ink> inks;
};

// The largest size, in 1/8 pixel steps down from `start`, at which every
// character's ink fits `max_width` and their union fits `max_height`.
bool Fit_Set(const Face& face, const std::vector<uint32_t>& chars, bool mono, long start_64,
             int max_width, int max_height, int max_advance, Fit* out) {
    for (long size = start_64; size >= 4 * 64; size -= 8) {
        Fit fit;
        fit.size_64 = size;
        bool ok = true;
        for (uint32_t c : chars) {
            Ink ink;
            if (!Render(face, c, size, mono, &ink)) {
                return false;
            }
            if (ink.width > 0) {
                fit.above = std::max(fit.above, ink.top);
                fit.below = std::max(fit.below, ink.height - ink.top);
                fit.widest = std::max(fit.widest, ink.width);
            }
            fit.advance = std::max(fit.advance, ink.advance);
            fit.inks.push_back(ink);
        }
        ok = fit.widest <= max_width && fit.above + fit.below <= max_height &&
             (max_advance == 0 || fit.advance <= max_advance);
        if (ok) {
            *out = fit;
            return true;
        }
    }
    fprintf(stderr, "fontgen: no size of %s fits\n", face.file.c_str());
    return false;
}

// Copies ink into a cell with its top-left ink pixel at (x, y); returns the
// number of ink pixels that fell outside `area`, which are dropped.
int Place(const Ink& ink, int x, int y, const Area& area, Cell* cell) {
    int dropped = 0;
    for (int j = 0; j < ink.height; ++j) {
        for (int i = 0; i < ink.width; ++i) {
            if (!ink.at(i, j)) {
                continue;
            }
            const int cx = x + i;
            const int cy = y + j;
            if (cx < area.left || cx > area.right || cy < area.top || cy > area.bottom) {
                ++dropped;
            } else {
                cell->set(cx, cy);
            }
        }
    }
    return dropped;
}

std::string Size_Note(const char* what, long size_64) {
    char text[200];
    snprintf(text, sizeof text, "%s at an em of %.3f pixels.", what,
             static_cast<double>(size_64) / 64.0);
    return text;
}

// Font96CN: the ten digits in 96 x 132 boxes, ink in rows 17..115 and
// columns 2..88, each digit's ink starting at column 2.
bool Make_Digits(const Face& face, const std::string& out) {
    const Area area{2, 17, 88, 115};
    std::vector<uint32_t> chars;
    for (uint32_t c = '0'; c <= '9'; ++c) {
        chars.push_back(c);
    }
    Fit fit;
    if (!Fit_Set(face, chars, false, 200 * 64, area.width(), area.height(), 0, &fit)) {
        return false;
    }
    const int baseline = area.top + (area.height() - fit.above - fit.below) / 2 + fit.above;
    std::vector<Entry> entries;
    for (size_t n = 0; n < chars.size(); ++n) {
        const Ink& ink = fit.inks[n];
        Entry e{{static_cast<uint8_t>(chars[n]), 0x00},
                "'" + std::string(1, char(chars[n])) + "'",
                Cell(96, 132)};
        if (Place(ink, area.left, baseline - ink.top, area, &e.cell) != 0) {
            fprintf(stderr, "fontgen: digit %c does not fit\n", char(chars[n]));
            return false;
        }
        entries.push_back(e);
    }
    const Source source{&face, "fonts-dejavu-core", DEJAVU_LICENSE,
                        Size_Note("Anti-aliased raster cut at half coverage, one baseline, each "
                                  "digit's ink from column 2, rows 17 to 115,",
                                  fit.size_64)};
    return Write_Glyph_Font(out, "Font96CN", 96, entries, source);
}

// Font32CN: the six unit characters in 48 x 45 boxes, ink in rows 4..40
// and columns 2..41, each centred across the columns.
bool Make_Labels(const Face& face, const std::string& out) {
    struct Label {
        uint32_t codepoint;
        uint8_t gb2312[2];
        const char* utf8;
        const char* meaning;
    };
    static const Label labels[] = {
        {0x5E74, {0xC4, 0xEA}, "\xE5\xB9\xB4", "year"},
        {0x6708, {0xD4, 0xC2}, "\xE6\x9C\x88", "month"},
        {0x65E5, {0xC8, 0xD5}, "\xE6\x97\xA5", "day"},
        {0x65F6, {0xCA, 0xB1}, "\xE6\x97\xB6", "hour"},
        {0x5206, {0xB7, 0xD6}, "\xE5\x88\x86", "minute"},
        {0x79D2, {0xC3, 0xEB}, "\xE7\xA7\x92", "second"},
    };
    const Area area{2, 4, 41, 40};
    std::vector<uint32_t> chars;
    for (const Label& l : labels) {
        chars.push_back(l.codepoint);
    }
    Fit fit;
    if (!Fit_Set(face, chars, false, 80 * 64, area.width(), area.height(), 0, &fit)) {
        return false;
    }
    const int baseline = area.top + (area.height() - fit.above - fit.below) / 2 + fit.above;
    std::vector<Entry> entries;
    for (size_t n = 0; n < chars.size(); ++n) {
        const Ink& ink = fit.inks[n];
        char text[64];
        snprintf(text, sizeof text, "U+%04X %s (%s), GB2312 %02X%02X", labels[n].codepoint,
                 labels[n].utf8, labels[n].meaning, labels[n].gb2312[0], labels[n].gb2312[1]);
        Entry e{{labels[n].gb2312[0], labels[n].gb2312[1]}, text, Cell(48, 45)};
        const int x = area.left + (area.width() - ink.width) / 2;
        if (Place(ink, x, baseline - ink.top, area, &e.cell) != 0) {
            fprintf(stderr, "fontgen: U+%04X does not fit\n", labels[n].codepoint);
            return false;
        }
        entries.push_back(e);
    }
    const Source source{&face, "fonts-noto-cjk", NOTO_LICENSE,
                        Size_Note("Anti-aliased raster cut at half coverage, one baseline, "
                                  "centred in rows 4 to 40 and columns 2 to 41,",
                                  fit.size_64)};
    return Write_Glyph_Font(out, "Font32CN", 32, entries, source);
}

// An ASCII font of width x height cells: 0x20..0x7E, hinted 1-bit raster,
// the largest size whose advance fits the width and whose ink fits the
// height; ink that would cross the cell's sides is dropped.
bool Make_Ascii(const Face& face, const std::string& out, const std::string& name, int width,
                int height) {
    std::vector<uint32_t> chars;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) {
        chars.push_back(c);
    }
    Fit fit;
    if (!Fit_Set(face, chars, true, height * 2 * 64, width, height, width, &fit)) {
        return false;
    }
    const Area area{0, 0, width - 1, height - 1};
    const int baseline = (height - fit.above - fit.below) / 2 + fit.above;
    const int pen = (width - fit.advance) / 2;
    std::vector<Cell> glyphs;
    int dropped = 0;
    for (size_t n = 0; n < chars.size(); ++n) {
        const Ink& ink = fit.inks[n];
        Cell cell(width, height);
        if (ink.width > 0) {
            dropped += Place(ink, pen + ink.left, baseline - ink.top, area, &cell);
        }
        glyphs.push_back(cell);
    }
    if (dropped != 0) {
        fprintf(stderr, "fontgen: %s: %d ink pixels outside the cell dropped\n", name.c_str(),
                dropped);
    }
    const Source source{&face, "fonts-dejavu-core", DEJAVU_LICENSE,
                        Size_Note("Hinted 1-bit raster, one baseline,", fit.size_64)};
    return Write_Ascii_Font(out, name, glyphs, source);
}

struct Args {
    std::string out, digits, mono, cjk;
};

bool Parse(int argc, char** argv, Args* args) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--out") {
            args->out = value;
        } else if (key == "--digits") {
            args->digits = value;
        } else if (key == "--mono") {
            args->mono = value;
        } else if (key == "--cjk") {
            args->cjk = value;
        } else {
            return false;
        }
    }
    return !args->out.empty() && !args->digits.empty() && !args->mono.empty() && !args->cjk.empty();
}

} // namespace
} // namespace fontgen

int main(int argc, char** argv) {
    using namespace fontgen;
    Args args;
    if (!Parse(argc, argv, &args)) {
        fprintf(stderr, "usage: fontgen --out DIR --digits TTF --mono TTF --cjk TTC\n");
        return 2;
    }
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        fprintf(stderr, "fontgen: FreeType did not start\n");
        return 1;
    }
    Face digits, mono, cjk;
    bool ok = Open_Face(library, args.digits, "", &digits) &&
              Open_Face(library, args.mono, "", &mono) &&
              Open_Face(library, args.cjk, "Noto Sans CJK SC", &cjk);
    ok = ok && Make_Digits(digits, args.out) && Make_Labels(cjk, args.out) &&
         Make_Ascii(mono, args.out, "Font12", 7, 12) &&
         Make_Ascii(mono, args.out, "Font16", 11, 16) &&
         Make_Ascii(mono, args.out, "Font24", 17, 24);
    FT_Done_FreeType(library);
    if (ok) {
        printf("fontgen: wrote font12/16/24/32CN/96CN.cpp in %s\n", args.out.c_str());
    }
    return ok ? 0 : 1;
}
