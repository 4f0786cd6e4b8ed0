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
// Sleeps the core until the channel has made its last transfer; interrupts
// are taken as they come meanwhile.
void dma_wait_sleeping(uint32_t channel);
// Stops every channel (a fatal stop: the bus must go quiet). Touches the
// DMA only if it is out of reset.
void dma_abort_all();

} // namespace rp2040
