// DMA: twelve channels on the bus fabric, each paced by a peripheral's data
// request (DREQ), a pacing timer or nothing.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

// One channel's registers. The aliases hold the same four registers in other
// orders; a write to the last register of each group (the _TRIG ones)
// starts the channel.
struct Dma_Channel_Registers {
    reg32 read_addr;
    reg32 write_addr;
    reg32 trans_count;
    reg32 ctrl_trig;
    reg32 al1_ctrl;
    reg32 al1_read_addr;
    reg32 al1_write_addr;
    reg32 al1_trans_count_trig;
    reg32 al2_ctrl;
    reg32 al2_trans_count;
    reg32 al2_read_addr;
    reg32 al2_write_addr_trig;
    reg32 al3_ctrl;
    reg32 al3_write_addr;
    reg32 al3_trans_count;
    reg32 al3_read_addr_trig;
};
static_assert(offsetof(Dma_Channel_Registers, ctrl_trig) == 0x0C);
static_assert(offsetof(Dma_Channel_Registers, al1_ctrl) == 0x10);
static_assert(offsetof(Dma_Channel_Registers, al3_read_addr_trig) == 0x3C);
static_assert(sizeof(Dma_Channel_Registers) == 0x40);

constexpr uint32_t DMA_CHANNEL_COUNT = 12;

struct Dma_Registers {
    Dma_Channel_Registers ch[DMA_CHANNEL_COUNT];
    uint32_t reserved0[64];
    reg32 intr; // raw completion flags; write 1 to clear
    reg32 inte0;
    reg32 intf0;
    reg32 ints0; // flags routed to DMA_IRQ_0; write 1 to clear
    uint32_t reserved1;
    reg32 inte1;
    reg32 intf1;
    reg32 ints1;
    reg32 timer[4];
    reg32 multi_chan_trigger;
    reg32 sniff_ctrl;
    reg32 sniff_data;
    uint32_t reserved2;
    reg32 fifo_levels;
    reg32 chan_abort;
    reg32 n_channels;
};
static_assert(offsetof(Dma_Registers, ch[1]) == 0x040);
static_assert(offsetof(Dma_Registers, intr) == 0x400);
static_assert(offsetof(Dma_Registers, inte0) == 0x404);
static_assert(offsetof(Dma_Registers, ints0) == 0x40C);
static_assert(offsetof(Dma_Registers, inte1) == 0x414);
static_assert(offsetof(Dma_Registers, timer) == 0x420);
static_assert(offsetof(Dma_Registers, multi_chan_trigger) == 0x430);
static_assert(offsetof(Dma_Registers, fifo_levels) == 0x440);
static_assert(offsetof(Dma_Registers, chan_abort) == 0x444);
static_assert(offsetof(Dma_Registers, n_channels) == 0x448);

constexpr uintptr_t DMA_BASE = 0x50000000;
inline Dma_Registers& dma_hw() {
    return block_at<Dma_Registers>(DMA_BASE);
}

// CTRL bits
constexpr uint32_t DMA_CTRL_EN = 1u << 0;
constexpr uint32_t DMA_CTRL_HIGH_PRIORITY = 1u << 1;
constexpr uint32_t DMA_CTRL_DATA_SIZE_LSB = 2; // 0 byte, 1 halfword, 2 word
constexpr uint32_t DMA_CTRL_INCR_READ = 1u << 4;
constexpr uint32_t DMA_CTRL_INCR_WRITE = 1u << 5;
constexpr uint32_t DMA_CTRL_CHAIN_TO_LSB = 11; // a channel chained to itself chains to none
constexpr uint32_t DMA_CTRL_TREQ_SEL_LSB = 15;
constexpr uint32_t DMA_CTRL_IRQ_QUIET = 1u << 21;
// Swaps the bytes of each halfword (or word) on its way: for a halfword read
// from memory, the lower-addressed byte becomes the high half.
constexpr uint32_t DMA_CTRL_BSWAP = 1u << 22;
constexpr uint32_t DMA_CTRL_BUSY = 1u << 24;
constexpr uint32_t DMA_CTRL_WRITE_ERROR = 1u << 29;
constexpr uint32_t DMA_CTRL_READ_ERROR = 1u << 30;
constexpr uint32_t DMA_CTRL_AHB_ERROR = 1u << 31;

constexpr uint32_t DMA_SIZE_8 = 0;
constexpr uint32_t DMA_SIZE_16 = 1;
constexpr uint32_t DMA_SIZE_32 = 2;

// Transfer request numbers (TREQ_SEL)
constexpr uint32_t DREQ_SPI0_TX = 16;
constexpr uint32_t DREQ_SPI1_TX = 18;
constexpr uint32_t TREQ_PERMANENT = 0x3F;

} // namespace rp2040
