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

// Set by the key handlers, taken by the mode loop.
volatile bool long_hold_pending = false;

// Keys are indexed by GPIO - KEY_LEFT_PIN.
static_assert(KEY_RIGHT_PIN == KEY_LEFT_PIN + 1 && KEY_MODE_PIN == KEY_LEFT_PIN + 2);
constexpr unsigned int KEY_COUNT = 3;

// Per key: a fall waits to be judged, and the hold count it left. A key
// that is down again after the fall has counted on: then the fall was a
// bounce.
volatile bool release_pending[KEY_COUNT] = {false, false, false};
volatile uint32_t count_at_fall[KEY_COUNT] = {0, 0, 0};
// Falls numbered as they come, so that releases are judged in that order.
volatile uint32_t fall_number[KEY_COUNT] = {0, 0, 0};
volatile uint32_t falls = 0;

// The hold count of each key.
volatile uint32_t* const hold_counts[KEY_COUNT] = {&left_Press_Time, &right_Press_Time,
                                                   &mode_Press_Time};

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

// Timer interrupt, KEY_DEBOUNCE_MS after the latest fall (the wait restarts
// at each fall). A key whose count has not moved since its last fall has
// stayed open that long: its release is real. One that has counted on is
// down again (a later fall would have been recorded), so its fall was a
// bounce and its hold goes on. The GPIO and timer interrupts share one
// priority and never preempt each other.
void Judge_Settled_Releases(void) {
    for (;;) {
        unsigned int first = KEY_COUNT;
        for (unsigned int key = 0; key < KEY_COUNT; ++key) {
            // Wrapping difference: the order holds across a wrap of `falls`.
            if (release_pending[key] &&
                (first == KEY_COUNT ||
                 static_cast<int32_t>(fall_number[key] - fall_number[first]) < 0)) {
                first = key;
            }
        }
        if (first == KEY_COUNT) {
            return;
        }
        release_pending[first] = false;
        const uint32_t held = *hold_counts[first];
        if (held == count_at_fall[first]) {
            *hold_counts[first] = 0;
            Judge_Release(KEY_LEFT_PIN + first, held);
        }
    }
}

// Out of line: a held key's deliveries run back to back for as long as it
// is down, and their path stays short.
[[gnu::noinline]] void Start_Release(unsigned int key) {
    count_at_fall[key] = *hold_counts[key];
    fall_number[key] = falls;
    falls = falls + 1;
    release_pending[key] = true;
    DEV_Call_After_ms(KEY_DEBOUNCE_MS, Judge_Settled_Releases);
}

bool Release_Settling() {
    for (unsigned int key = 0; key < KEY_COUNT; ++key) {
        if (release_pending[key]) {
            return true;
        }
    }
    return false;
}

} // namespace

void Key_callback(unsigned int gpio, uint32_t events) {
    const unsigned int key = gpio - KEY_LEFT_PIN; // wraps for pins below the keys
    if (key >= KEY_COUNT) {
        return;
    }
    volatile uint32_t* const count = hold_counts[key];
    if (events == EVENT_LEVEL_HIGH || events == (EVENT_LEVEL_HIGH | EVENT_EDGE_FALL)) {
        // Down (0x6: down again after a fall too short to be seen on its
        // own). Saturates: a hold of over an hour must not wrap round to
        // "no hold".
        if (*count != UINT32_MAX) {
            *count = *count + 1;
        }
    } else if (events == EVENT_EDGE_FALL) {
        Start_Release(key);
    }
}

bool Key_Work_Pending(void) {
    return Release_Settling() || long_hold_pending;
}

void Key_Run_Deferred_Actions(void) {
    // A page started now would be drawn in the mode that a release still
    // settling is about to change: wait for its judgement, as the loop
    // waits while a key is held.
    while (Release_Settling()) {
        DEV_Delay_ms(1);
    }
    if (!long_hold_pending) {
        return;
    }
    long_hold_pending = false;
    DS3231_Clear_Alarm_Flag();
    DEV_SET_PWM(PWM2_PIN, 0);
}
