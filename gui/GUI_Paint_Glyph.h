// One glyph box of a large-glyph font, drawn at (x, y): set bits in the
// foreground colour, clear bits in the background colour unless that is
// 0xFFFF (then the image stays as it is). Pixels outside the image are
// dropped exactly as Paint_SetPixel drops them. Used by Paint_DrawString_CN.
#pragma once

#include <cstdint>

#include "fonts/fonts.h"

void Paint_DrawGlyphBox(uint16_t x, uint16_t y, const Font_GlyphEntry& glyph,
                        const Font_Glyph* font, uint16_t foreground, uint16_t background);
