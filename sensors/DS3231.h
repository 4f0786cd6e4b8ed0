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

void DS3231_Set_All(DS3231_Time time);
void DS3231_Read_now(DS3231_Time* time);
void DS3231_Clear_Alarm_Flag(void);
