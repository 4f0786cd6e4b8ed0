#include "fonts/fonts.h"

// Placeholder until the generated table lands.
const Font_Glyph Font32CN = {nullptr, 0, 32, 48, 45};
