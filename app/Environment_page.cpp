#include "app/Environment_page.h"

// Filled in with the environment page.
void Display_environment(uint8_t* image) { (void)image; }
