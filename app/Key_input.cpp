#include "app/Key_input.h"

// Filled in with the key handling.
void Key_callback(unsigned int gpio, uint32_t events) {
    (void)gpio;
    (void)events;
}
