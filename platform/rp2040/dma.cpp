// DMA transfers to peripherals, with the core asleep until they end.
#include "platform/rp2040/dma.h"

#include "platform/rp2040/regs/dma.h"
#include "platform/rp2040/regs/ppb.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/resets.h"

namespace rp2040 {

namespace {
// The DMA reads memory the core has just written: the stores must be issued
// before the trigger, and the caller may reuse the buffer only after the
// channel is done. There is no cache, so keeping the compiler's order is
// enough.
inline void compiler_fence() {
    __asm volatile("" ::: "memory");
}
} // namespace

void dma_channel_init(uint32_t channel) {
    release_from_reset(RESET_DMA);
    auto& d = dma_hw();
    // Chained to itself: chains to nothing. Not enabled until a transfer.
    d.ch[channel].al1_ctrl = channel << DMA_CTRL_CHAIN_TO_LSB;
    d.ints0 = 1u << channel;
    hw_set_bits(d.inte0, 1u << channel);
    nvic_enable(DMA_IRQ_0);
}

namespace {
void start_to_peripheral(uint32_t channel, const uint8_t* src, volatile void* to, size_t count,
                         uint32_t size_and_swap, uint32_t dreq) {
    auto& c = dma_hw().ch[channel];
    c.read_addr = reinterpret_cast<uintptr_t>(src);
    c.write_addr = reinterpret_cast<uintptr_t>(to);
    c.trans_count = count;
    compiler_fence();
    c.ctrl_trig = DMA_CTRL_EN | size_and_swap | DMA_CTRL_INCR_READ |
                  (channel << DMA_CTRL_CHAIN_TO_LSB) | (dreq << DMA_CTRL_TREQ_SEL_LSB);
}
} // namespace

void dma_start_bytes_to_peripheral(uint32_t channel, const uint8_t* src, volatile void* to,
                                   size_t count, uint32_t dreq) {
    start_to_peripheral(channel, src, to, count, DMA_SIZE_8 << DMA_CTRL_DATA_SIZE_LSB, dreq);
}

void dma_start_swapped_halfwords_to_peripheral(uint32_t channel, const uint8_t* src,
                                               volatile void* to, size_t count, uint32_t dreq) {
    start_to_peripheral(channel, src, to, count,
                        (DMA_SIZE_16 << DMA_CTRL_DATA_SIZE_LSB) | DMA_CTRL_BSWAP, dreq);
}

// TRANS_COUNT counts down as each write completes, and a write follows its
// read: what it no longer counts has left memory. The fence keeps the
// caller's stores into that memory after the reading.
size_t dma_transfers_left(uint32_t channel) {
    const auto& c = dma_hw().ch[channel];
    const size_t left = (c.ctrl_trig & DMA_CTRL_BUSY) != 0 ? c.trans_count : 0;
    compiler_fence();
    return left;
}

// As sleep_ms: interrupts are masked around the test and the WFI, so that a
// completion between the two still ends the WFI (it returns on a pending
// interrupt even with PRIMASK set); the handler runs when the mask is
// lifted. A held key keeps its interrupt pending: the core then runs the key
// handler back to back while the channel goes on, as it does on the chip.
void dma_wait_sleeping(uint32_t channel) {
    auto& c = dma_hw().ch[channel];
    for (;;) {
        disable_interrupts();
        if ((c.ctrl_trig & DMA_CTRL_BUSY) == 0) {
            enable_interrupts();
            break;
        }
        if (!interrupt_pending()) {
            wait_for_interrupt();
        }
        enable_interrupts();
    }
    compiler_fence();
}

void dma_abort_all() {
    if ((resets_hw().reset_done & RESET_DMA) == 0) {
        return;
    }
    dma_hw().chan_abort = (1u << DMA_CHANNEL_COUNT) - 1u;
}

} // namespace rp2040

// The completion only has to wake the core; the waiting code reads BUSY.
extern "C" void isr_dma_0() {
    auto& d = rp2040::dma_hw();
    d.ints0 = d.ints0;
}
