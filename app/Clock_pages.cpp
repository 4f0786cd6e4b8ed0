#include "app/Clock_pages.h"

// Filled in with the clock pages.
void Display_time_hms(uint8_t* image) { (void)image; }
void Display_time_ymd(uint8_t* image) { (void)image; }
