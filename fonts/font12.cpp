#include "fonts/fonts.h"

// Placeholder until the generated table lands.
const Font_Ascii Font12 = {nullptr, 0, 0};
