// Microsecond time base and sleeps on the TIMER; alarm 0 wakes the core.
#include "platform/time.h"

#include "platform/rp2040/regs/ppb.h"
#include "platform/rp2040/regs/timer.h"

using namespace rp2040;

namespace {
constexpr uint32_t ALARM0_BIT = 1u << 0;
constexpr uint32_t ALARM1_BIT = 1u << 1;
// An alarm fires when the counter's low word equals its value: one armed
// less than this far ahead may be passed before the write lands.
constexpr uint32_t SHORTEST_CALL_US = 2;
void (*volatile deferred_call)(void) = nullptr;
// Alarms compare the low 32 bits only: never arm one further ahead than
// half the 32-bit range.
constexpr uint64_t LONGEST_ALARM_US = 0x7FFF'FFFFu;
} // namespace

// The raw registers, high-low-high, so that an interrupt between the reads
// cannot tear the value (the latching TIMELR/TIMEHR pair is not reentrant).
uint64_t time_us_64() {
    auto& t = timer_hw();
    uint32_t hi = t.timerawh;
    for (;;) {
        const uint32_t lo = t.timerawl;
        const uint32_t hi_again = t.timerawh;
        if (hi == hi_again) {
            return (static_cast<uint64_t>(hi) << 32) | lo;
        }
        hi = hi_again;
    }
}

// Sleeps the core between alarm interrupts. Interrupts are masked around the
// check and the WFI so that an alarm firing in between still wakes it: WFI
// returns on a pending interrupt even while PRIMASK is set, and the handler
// runs once the mask is lifted. Other interrupts (keys) also wake the core;
// the loop then sleeps on for the rest of the time.
namespace {
void sleep_for_us(uint64_t us) {
    auto& t = timer_hw();
    // One microsecond more: the call may come just before the counter
    // steps, and the sleep must last at least us.
    const uint64_t until = time_us_64() + us + 1u;
    hw_set_bits(t.inte, ALARM0_BIT);
    nvic_enable(TIMER_IRQ_0);
    for (;;) {
        disable_interrupts();
        const uint64_t now = time_us_64();
        if (now >= until) {
            enable_interrupts();
            break;
        }
        const uint64_t wake = (until - now > LONGEST_ALARM_US) ? now + LONGEST_ALARM_US : until;
        t.alarm[0] = static_cast<uint32_t>(wake);
        if (time_us_64() >= wake) {
            // Passed before the alarm was armed: it would not fire until the
            // counter wraps.
            t.armed = ALARM0_BIT;
        } else if (!interrupt_pending()) {
            // WFI returns at once on a pending interrupt on the chip; the
            // explicit check also keeps the loop right on a core model that
            // sleeps regardless (rp2040js does).
            wait_for_interrupt();
        }
        enable_interrupts();
    }
}
} // namespace

void sleep_ms(uint32_t ms) {
    sleep_for_us(static_cast<uint64_t>(ms) * 1000u);
}

void sleep_us(uint32_t us) {
    sleep_for_us(us);
}

extern "C" void isr_timer_0() {
    timer_hw().intr = ALARM0_BIT;
}

void call_after_us(uint32_t us, void (*callback)(void)) {
    auto& t = timer_hw();
    const uint32_t saved = save_and_disable_interrupts();
    deferred_call = callback;
    hw_set_bits(t.inte, ALARM1_BIT);
    nvic_enable(TIMER_IRQ_1);
    const uint32_t delay = us < SHORTEST_CALL_US ? SHORTEST_CALL_US : us;
    t.alarm[1] = static_cast<uint32_t>(time_us_64()) + delay; // wraps by definition (unsigned)
    restore_interrupts(saved);
}

extern "C" void isr_timer_1() {
    timer_hw().intr = ALARM1_BIT;
    void (*const callback)(void) = deferred_call;
    if (callback != nullptr) {
        callback();
    }
}
