#include "gui/GUI_Paint.h"
#include "gui/GUI_Paint_Glyph.h"

namespace {

constexpr uint8_t FIRST_LEAD_BYTE = 0x80;

// First entry whose code starts with `first` (and, for a two-byte code, goes
// on with `second`), or nullptr.
const Font_GlyphEntry* Find_Glyph(const Font_Glyph* font, uint8_t first, const uint8_t* second) {
    for (uint16_t i = 0; i < font->Count; ++i) {
        const Font_GlyphEntry& entry = font->Table[i];
        if (entry.Code[0] == first && (second == nullptr || entry.Code[1] == *second)) {
            return &entry;
        }
    }
    return nullptr;
}

} // namespace

// One-byte characters (below 0x80) match on the first code byte only and
// advance by NarrowWidth; two-byte GB2312 characters match both bytes and
// advance by Width. A code the font lacks draws nothing but still advances.
// A lead byte right before the terminator is taken as a two-byte code the
// font lacks: the pen moves by Width and the text ends there.
void Paint_DrawString_CN(uint16_t x, uint16_t y, const char* text, const Font_Glyph* font,
                         uint16_t foreground, uint16_t background) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    uint16_t pen = x;
    while (*p != 0) {
        const uint8_t first = *p;
        const Font_GlyphEntry* glyph;
        uint16_t advance;
        if (first < FIRST_LEAD_BYTE) {
            glyph = Find_Glyph(font, first, nullptr);
            advance = font->NarrowWidth;
            p += 1;
        } else if (p[1] == 0) {
            glyph = nullptr;
            advance = font->Width;
            p += 1;
        } else {
            glyph = Find_Glyph(font, first, p + 1);
            advance = font->Width;
            p += 2;
        }
        if (glyph != nullptr) {
            Paint_DrawGlyphBox(pen, y, *glyph, font, foreground, background);
        }
        pen = static_cast<uint16_t>(pen + advance);
    }
}
