/*
 * Hands control to the mode loop, which returns only when board start-up fails.
 */
#include "app/LCD_Clock_test.h"

int main() {
    LCD_Clock_test();
    return 0;
}
