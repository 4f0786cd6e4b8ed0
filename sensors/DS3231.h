// DS3231 real-time clock at I2C address 0x68.
#pragma once

#include <cstdint>

constexpr uint8_t DS3231_ADDRESS = 0x68;

struct DS3231_Time {
    int16_t year; // full year, 1900..2099
    int8_t month;
    int8_t day;
    int8_t weekday; // 0 Sunday .. 6 Saturday
    int8_t hour;    // 24-hour scale
    int8_t minute;
    int8_t second;
};

// Status register bit 7: the oscillator stopped at some time (and at the
// chip's first power-up); stays set until written 0.
constexpr uint8_t DS3231_STATUS_OSF = 0x80;

// Set_All and Read_now return whether the whole transfer went through; the
// record is decoded either way.
bool DS3231_Set_All(DS3231_Time time);
bool DS3231_Read_now(DS3231_Time* time);
void DS3231_Clear_Alarm_Flag(void);
// The status register 0x0F: one-byte read (false when it did not arrive,
// and *status is then untouched) and one-byte write.
bool DS3231_Read_Status(uint8_t* status);
bool DS3231_Write_Status(uint8_t status);
