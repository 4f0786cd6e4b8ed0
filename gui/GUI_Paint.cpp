#include "gui/GUI_Paint.h"

Paint_Image Paint;

// Filled in with the image buffer.
void Paint_NewImage(uint8_t* image, uint16_t width, uint16_t height, uint16_t rotate,
                    uint16_t color) {
    (void)image, (void)width, (void)height, (void)rotate, (void)color;
}
void Paint_SetRotate(uint16_t rotate) { (void)rotate; }
void Paint_SetScale(uint16_t scale) { (void)scale; }
void Paint_SetPixel(uint16_t x, uint16_t y, uint16_t color) { (void)x, (void)y, (void)color; }
void Paint_Clear(uint16_t color) { (void)color; }
