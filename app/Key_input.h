// The three keys, handled in the GPIO interrupt.
#pragma once

#include <cstdint>

constexpr uint32_t KEY_LEFT_PIN = 15;
constexpr uint32_t KEY_RIGHT_PIN = 16;
constexpr uint32_t KEY_MODE_PIN = 17;

// A release acts when its hold lasted more than KEY_HOLD_MIN deliveries of
// the level-high event; a mode-key hold of more than KEY_LONG_HOLD_MIN is a
// long hold.
constexpr uint32_t KEY_HOLD_MIN = 1000;
constexpr uint32_t KEY_LONG_HOLD_MIN = 1000000;

// A contact bounces for a few milliseconds when it closes and when it opens.
// A release is judged only once its key has stayed open this long; a key
// that closes again sooner was bouncing, and its hold goes on.
constexpr uint32_t KEY_DEBOUNCE_MS = 10;

// Level-high deliveries of the hold in progress, one count per key. Each
// judged release takes the hold that just ended and starts its key's count
// again from zero. Only the key handlers write them.
extern volatile uint32_t left_Press_Time;
extern volatile uint32_t right_Press_Time;
extern volatile uint32_t mode_Press_Time;

// Interrupt context: counts deliveries that report the key down (events 0x2,
// or 0x6: down again after a fall too short to be seen on its own) and takes
// a fall (events exactly 0x4) as a release to be judged KEY_DEBOUNCE_MS
// later, unless the key is down again by then; anything else is ignored. A
// long hold of the mode key stops the page updates and leaves the alarm-flag
// clear to the mode loop, so that it never lands inside a bus transfer of
// the loop.
void Key_callback(unsigned int gpio, uint32_t events);

// Mode loop, between pages: waits while a release is still settling, then
// carries out what a long hold asked for: the clock's alarm flag cleared,
// then the second PWM output at level 0.
void Key_Run_Deferred_Actions(void);
// Whether a release is still settling or a long hold's work waits for the
// mode loop.
bool Key_Work_Pending(void);
