// Start-up and the display-mode loop.
#pragma once

#include <cstdint>

constexpr uint8_t MODE_IDLE = 0;
constexpr uint8_t MODE_TIME = 1;
constexpr uint8_t MODE_DATE = 2;
constexpr uint8_t MODE_ENVIRONMENT = 0x80;

// The display mode. Written by the key interrupt, read afresh by the loop on
// every pass; a single byte, so loads and stores are indivisible.
extern volatile uint8_t Run_mode;

constexpr uint32_t FRAME_BYTES = 64800; // 135 x 240 pixels, RGB565

// Start-up, then the mode loop forever. Returns -1 only if board start-up
// fails.
int LCD_Clock_test(void);

// The two halves of LCD_Clock_test, so that host tests can run start-up and
// a bounded number of loop passes. LCD_Clock_Start returns the frame image,
// or nullptr when board start-up failed.
uint8_t* LCD_Clock_Start(void);
void LCD_Clock_Pass(uint8_t* image);
