// Microsecond time base and sleeps on the TIMER; alarm 0 wakes the core.
#include "platform/time.h"

#include "platform/rp2040/regs/ppb.h"
#include "platform/rp2040/regs/timer.h"

using namespace rp2040;

namespace {
constexpr uint32_t ALARM0_BIT = 1u << 0;
constexpr uint32_t ALARM1_BIT = 1u << 1;
// An alarm fires when the counter's low word equals its value: one armed
// less than this far ahead may be passed before the write lands (a flash
// cache miss alone can take longer); call_after_us then arms it again
// further ahead.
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

// WFI returns on a pending interrupt even while PRIMASK is set; the handler
// runs once the mask is lifted.
void sleep_until_interrupt_if(bool (*still_idle)(void)) {
    disable_interrupts();
    if (still_idle() && !interrupt_pending()) {
        wait_for_interrupt();
    }
    enable_interrupts();
}

extern "C" void isr_timer_0() {
    timer_hw().intr = ALARM0_BIT;
}

// The previous arming may have fired already while interrupts were masked
// or a handler of the same priority ran (the GPIO handler, for a key): its
// flag is latched and its interrupt pending, and would run the new call at
// once. So: disarm, drop the latched flag and the pending interrupt, and
// only then arm the new time.
void call_after_us(uint32_t us, void (*callback)(void)) {
    auto& t = timer_hw();
    const uint32_t saved = save_and_disable_interrupts();
    t.armed = ALARM1_BIT; // write 1 to disarm
    t.intr = ALARM1_BIT;
    nvic_clear_pending(TIMER_IRQ_1);
    deferred_call = callback;
    hw_set_bits(t.inte, ALARM1_BIT);
    nvic_enable(TIMER_IRQ_1);
    uint32_t delay = us < SHORTEST_CALL_US ? SHORTEST_CALL_US : us;
    for (;;) {
        // Unsigned arithmetic: wraps by definition.
        const uint32_t start = t.timerawl;
        t.alarm[1] = start + delay;
        // Still ahead of the counter, or fired already: it will run. Passed
        // while still armed: it would wait for the counter to wrap (71.6 min).
        const bool ahead = t.timerawl - start < delay;
        if (ahead || !(t.armed & ALARM1_BIT)) {
            break;
        }
        t.armed = ALARM1_BIT;
        delay = delay < 0x8000'0000u ? delay * 2 : delay;
    }
    restore_interrupts(saved);
}

extern "C" void isr_timer_1() {
    timer_hw().intr = ALARM1_BIT;
    void (*const callback)(void) = deferred_call;
    if (callback != nullptr) {
        callback();
    }
}
