// Cortex-M0+ private peripheral bus: NVIC and the system control block.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Nvic_Registers {
    reg32 iser;
    uint32_t reserved0[31];
    reg32 icer;
    uint32_t reserved1[31];
    reg32 ispr;
    uint32_t reserved2[31];
    reg32 icpr;
    uint32_t reserved3[95];
    reg32 ipr[8];
};
static_assert(offsetof(Nvic_Registers, icer) == 0x080);
static_assert(offsetof(Nvic_Registers, ispr) == 0x100);
static_assert(offsetof(Nvic_Registers, icpr) == 0x180);
static_assert(offsetof(Nvic_Registers, ipr) == 0x300);

struct Scb_Registers {
    reg32 cpuid;
    reg32 icsr;
    reg32 vtor;
    reg32 aircr;
    reg32 scr;
    reg32 ccr;
};
static_assert(offsetof(Scb_Registers, vtor) == 0x08);
static_assert(offsetof(Scb_Registers, scr) == 0x10);

constexpr uintptr_t NVIC_BASE = 0xE000E100;
constexpr uintptr_t SCB_BASE = 0xE000ED00;
inline Nvic_Registers& nvic_hw() {
    return block_at<Nvic_Registers>(NVIC_BASE);
}
inline Scb_Registers& scb_hw() {
    return block_at<Scb_Registers>(SCB_BASE);
}

// Interrupt numbers used by the firmware.
constexpr uint32_t TIMER_IRQ_0 = 0;
constexpr uint32_t TIMER_IRQ_1 = 1;
constexpr uint32_t USBCTRL_IRQ = 5;
constexpr uint32_t DMA_IRQ_0 = 11;
constexpr uint32_t IO_IRQ_BANK0 = 13;
constexpr uint32_t UART0_IRQ = 20;

inline void nvic_clear_pending(uint32_t irq) {
    nvic_hw().icpr = 1u << irq;
}
inline void nvic_enable(uint32_t irq) {
    nvic_hw().iser = 1u << irq;
}
// An enabled interrupt is waiting to be taken.
inline bool interrupt_pending() {
    return (nvic_hw().ispr & nvic_hw().iser) != 0;
}
// Priority 0 (the highest) .. 3 of an interrupt: the top two bits of its
// byte in the IPR registers (the Cortex-M0+ implements no others).
inline void nvic_set_priority(uint32_t irq, uint32_t priority) {
    reg32& ipr = nvic_hw().ipr[irq / 4];
    const uint32_t shift = 8 * (irq % 4) + 6;
    ipr = (ipr & ~(3u << shift)) | ((priority & 3u) << shift);
}
inline void nvic_disable_all() {
    nvic_hw().icer = 0xFFFFFFFFu;
}

inline void disable_interrupts() {
    __asm volatile("cpsid i" ::: "memory");
}
inline void enable_interrupts() {
    __asm volatile("cpsie i" ::: "memory");
}
// Masks interrupts and returns the previous mask, for restore_interrupts.
inline uint32_t save_and_disable_interrupts() {
    uint32_t primask;
    __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
    return primask;
}
inline void restore_interrupts(uint32_t primask) {
    __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}
inline void wait_for_interrupt() {
    __asm volatile("wfi" ::: "memory");
}

} // namespace rp2040
