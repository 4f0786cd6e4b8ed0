#include "sensors/DS3231.h"

// Filled in with the clock driver.
void DS3231_Set_All(DS3231_Time time) { (void)time; }
void DS3231_Read_now(DS3231_Time* time) { *time = DS3231_Time{1900, 0, 0, 0, 0, 0, 0}; }
void DS3231_Clear_Alarm_Flag(void) {}
