// The frame image as the clock sets it up: 135 x 240 RGB565, white.
#pragma once

#include <cstdint>
#include <vector>

#include "gui/GUI_Paint.h"

struct Bench_Frame {
    std::vector<uint8_t> image = std::vector<uint8_t>(64800);
    Bench_Frame() {
        Paint_NewImage(image.data(), 135, 240, ROTATE_0, WHITE);
        Paint_SetScale(65);
        Paint_SetRotate(ROTATE_0);
        Paint_Clear(WHITE);
    }
};
