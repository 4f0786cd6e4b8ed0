#include "fonts/fonts.h"

// Placeholder until the generated table lands.
const Font_Glyph Font96CN = {nullptr, 0, 96, 96, 132};
