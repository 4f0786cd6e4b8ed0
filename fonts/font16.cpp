#include "fonts/fonts.h"

// Placeholder until the generated table lands.
const Font_Ascii Font16 = {nullptr, 0, 0};
