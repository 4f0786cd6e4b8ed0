// DMA channels of the platform layer: one channel feeds SPI1's transmit
// FIFO while the core sleeps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rp2040 {

constexpr uint32_t SPI1_TX_DMA_CHANNEL = 0;

// Takes the DMA out of reset (once) and routes the channel's completion to
// DMA_IRQ_0, so that its end wakes a core sleeping in WFI.
void dma_channel_init(uint32_t channel);
// Starts `channel` moving `count` bytes from `src` to the data register at
// `to`, one byte per request of `dreq`. `count` must not be 0.
void dma_start_bytes_to_peripheral(uint32_t channel, const uint8_t* src, volatile void* to,
                                   size_t count, uint32_t dreq);
// The same with `count` halfwords from the even address `src`, each byte
// swapped so that the lower-addressed byte is the halfword's high half: a
// peripheral that sends the high half first sends memory order.
void dma_start_swapped_halfwords_to_peripheral(uint32_t channel, const uint8_t* src,
                                               volatile void* to, size_t count, uint32_t dreq);
// Transfers the channel has yet to write (0 once it is done). Each one
// counted off has been read from memory before it was written.
size_t dma_transfers_left(uint32_t channel);
// Sleeps the core until the channel has made its last transfer; interrupts
// are taken as they come meanwhile.
void dma_wait_sleeping(uint32_t channel);
// Stops every channel (a fatal stop: the bus must go quiet). Touches the
// DMA only if it is out of reset.
void dma_abort_all();

} // namespace rp2040
