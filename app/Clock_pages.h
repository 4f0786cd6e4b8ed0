// The time page (hh 时 mm 分 ss 秒) and the date page (yy 年 mm 月 dd 日).
#pragma once

#include <cstdint>

void Display_time_hms(uint8_t* image);
void Display_time_ymd(uint8_t* image);
