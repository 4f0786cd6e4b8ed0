// Board I/O: the board's wiring and thin wrappers over pins, SPI, I2C, PWM
// and sleep. The only module that calls the platform layer.
#pragma once

#include <cstdint>

#include "platform_common/console_input.h"

// Pin map (RP2040 GPIO numbers).
constexpr uint32_t LCD_SEL0_PIN = 2; // panel-select code, bit 0
constexpr uint32_t LCD_SEL1_PIN = 3; // bit 1
constexpr uint32_t LCD_SEL2_PIN = 4; // bit 2
constexpr uint32_t I2C_SDA_PIN = 6;
constexpr uint32_t I2C_SCL_PIN = 7;
constexpr uint32_t LCD_DC_PIN = 8; // low = command, high = data
constexpr uint32_t LCD_CLK_PIN = 10;
constexpr uint32_t LCD_MOSI_PIN = 11;
constexpr uint32_t LCD_RST_PIN = 12; // shared by all six panels, low = reset
constexpr uint32_t LCD_BL_PIN = 13;  // backlight, PWM slice 6 B
constexpr uint32_t PWM2_PIN = 14;    // second PWM output, slice 7 A
constexpr uint32_t SPARE_INPUT_PIN = 18;

// Bus and PWM settings.
constexpr uint32_t SYS_CLOCK_KHZ = 130000;
constexpr uint32_t LCD_SPI_REQUEST_HZ = 65000000;
constexpr uint32_t SENSOR_I2C_HZ = 400000;
constexpr uint16_t PWM_WRAP = 1000;
constexpr float BACKLIGHT_PWM_DIV = 50.0f;
constexpr float PWM2_DIV = 150.0f;
constexpr uint8_t PWM_LEVEL_MAX = 100;

int DEV_Module_Init(void);
// Steps of DEV_Module_Init.
void DEV_Sys_Clock_Init(uint32_t khz); // panics when khz cannot be reached exactly
void DEV_GPIO_Init(void);

void DEV_Digital_Write(uint16_t pin, uint8_t value);

void DEV_SPI_WriteByte(uint8_t value);
void DEV_SPI_Write_nByte(const uint8_t* data, uint32_t len);
// DEV_SPI_Write_nByte in two halves, for work done while the bytes go out:
// _Start returns once they are under way; DEV_SPI_Wait_Taken(n) returns once
// the first n of them have been read from memory (from then on they may be
// overwritten) or the transfer has ended; _Finish returns once the last one
// has been shifted out. Any other SPI call finishes the transfer first.
void DEV_SPI_Write_nByte_Start(const uint8_t* data, uint32_t len);
void DEV_SPI_Wait_Taken(uint32_t bytes);
void DEV_SPI_Write_nByte_Finish(void);

// The writes and DEV_I2C_Read_nByte return whether every byte went across
// (the drivers' callers mostly ignore it).
bool DEV_I2C_Write_Byte(uint8_t addr, uint8_t reg, uint8_t value);
bool DEV_I2C_Write_nByte(uint8_t addr, const uint8_t* data, uint32_t len);
uint8_t DEV_I2C_Read_Byte(uint8_t addr, uint8_t reg);
uint16_t DEV_I2C_Read_Register(uint8_t addr, uint8_t reg);
// A failed read leaves `data` as it was (len up to 32; a longer read is not
// made).
bool DEV_I2C_Read_nByte(uint8_t addr, uint8_t reg, uint8_t* data, uint32_t len);

// The next line typed on the console (UART0 or USB), if one has ended since
// the last call. Never waits.
bool DEV_Console_Read_Line(console::Line* line);
// Whether a typed line waits for DEV_Console_Read_Line.
bool DEV_Console_Line_Waiting(void);

void DEV_Delay_ms(uint32_t ms);
// Sleeps until the next interrupt if `idle()` still holds (tested with
// interrupts masked, so none is missed); returns at once otherwise.
void DEV_Sleep_If_Idle(bool (*idle)(void));
// Calls `callback` once, in interrupt context, `ms` milliseconds from now;
// a second request before it has run replaces the first.
void DEV_Call_After_ms(uint32_t ms, void (*callback)(void));

// Level 0..100 of the pin's PWM channel: compare value 10 x level.
void DEV_SET_PWM(uint8_t pin, uint8_t level);
