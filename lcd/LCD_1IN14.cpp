#include "lcd/LCD_1IN14.h"

LCD_1IN14_Panel LCD_1IN14;

// Filled in with the panel driver.
void LCD_1IN14_Init(uint8_t scan_direction) {
    LCD_1IN14 = {135, 240, scan_direction, 0};
}
void LCD_1IN14_Clear(uint16_t color) { (void)color; }
void LCD_1IN14_Display(const uint8_t* frame) { (void)frame; }
