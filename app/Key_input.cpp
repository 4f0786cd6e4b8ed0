#include "app/Key_input.h"

#include "app/LCD_Clock_test.h"
#include "config/DEV_Config.h"
#include "sensors/DS3231.h"

volatile uint32_t left_Press_Time = 0;
volatile uint32_t right_Press_Time = 0;
volatile uint32_t mode_Press_Time = 0;

namespace {

// GPIO event bits as the interrupt reports them.
constexpr uint32_t EVENT_LEVEL_HIGH = 0x2;
constexpr uint32_t EVENT_EDGE_FALL = 0x4;

// Set by the callback, taken by the mode loop.
volatile bool long_hold_pending = false;

volatile uint32_t* Hold_Count(unsigned int gpio) {
    switch (gpio) {
    case KEY_LEFT_PIN:
        return &left_Press_Time;
    case KEY_RIGHT_PIN:
        return &right_Press_Time;
    case KEY_MODE_PIN:
        return &mode_Press_Time;
    default:
        return nullptr;
    }
}

uint8_t Mode_After_Right(uint8_t mode) {
    return mode == MODE_IDLE || mode == MODE_TIME ? static_cast<uint8_t>(mode + 1) : MODE_TIME;
}

void Judge_Release(unsigned int gpio, uint32_t held) {
    if (held <= KEY_HOLD_MIN) {
        return;
    }
    switch (gpio) {
    case KEY_RIGHT_PIN:
        Run_mode = Mode_After_Right(Run_mode);
        break;
    case KEY_LEFT_PIN:
        Run_mode = MODE_DATE;
        break;
    case KEY_MODE_PIN:
        if (held > KEY_LONG_HOLD_MIN) {
            long_hold_pending = true;
            Run_mode = MODE_IDLE;
        } else {
            Run_mode = MODE_ENVIRONMENT;
        }
        break;
    default:
        break;
    }
}

} // namespace

void Key_callback(unsigned int gpio, uint32_t events) {
    volatile uint32_t* count = Hold_Count(gpio);
    if (count == nullptr) {
        return;
    }
    if (events == EVENT_LEVEL_HIGH) {
        // Saturates: a hold of over an hour must not wrap round to "no hold".
        if (*count != UINT32_MAX) {
            *count = *count + 1;
        }
    } else if (events == EVENT_EDGE_FALL) {
        const uint32_t held = *count;
        *count = 0;
        Judge_Release(gpio, held);
    }
}

void Key_Run_Deferred_Actions(void) {
    if (!long_hold_pending) {
        return;
    }
    long_hold_pending = false;
    DS3231_Clear_Alarm_Flag();
    DEV_SET_PWM(PWM2_PIN, 0);
}
