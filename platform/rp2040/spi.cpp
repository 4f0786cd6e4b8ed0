// SPI1 as an 8-bit, mode-0 master (PL022 in Motorola frame format). Long
// transfers go by DMA in 16-bit frames: in mode 0 the PL022 pulses its frame
// signal between any two frames, whatever their size, so pairs of bytes pay
// that gap once. MOSI carries the same bits in the same order; the frame
// signal is not wired to the panels.
#include "platform/spi.h"

#include "platform/clocks.h"
#include "platform/rp2040/dma.h"
#include "platform/rp2040/regs/dma.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/regs/spi.h"
#include "platform/rp2040/resets.h"
#include "platform/time.h"
#include "platform_common/spi_divider.h"

using namespace rp2040;

// The transfer under way: `head` bytes sent before the DMA's pairs, the
// byte after them (if any) still to send.
struct Spi_Dma_Transfer {
    const uint8_t* tail;
    size_t head;
    size_t pairs;
    bool open;
};

struct spi_inst {
    Spi_Registers* regs;
    uint32_t reset_bit;
    uint32_t tx_dma_channel;
    uint32_t tx_dreq;
    Spi_Dma_Transfer dma;
};

namespace {
spi_inst spi1_instance{
    reinterpret_cast<Spi_Registers*>(SPI1_BASE), RESET_SPI1, SPI1_TX_DMA_CHANNEL, DREQ_SPI1_TX, {}};

// Received bytes are of no use on this transmit-only bus, but an unread RX
// FIFO would overrun.
void drain_rx(Spi_Registers& s) {
    while (s.sr & SPI_SR_RNE) {
        (void)s.dr;
    }
}

// Done only when the FIFO is empty and the last frame has left the shift
// register.
void wait_until_sent(Spi_Registers& s) {
    while (!(s.sr & SPI_SR_TFE) || (s.sr & SPI_SR_BSY)) {
        drain_rx(s);
    }
    drain_rx(s);
    s.icr = SPI_ICR_RORIC;
}
} // namespace

spi_inst_t* const spi1 = &spi1_instance;

uint spi_init(spi_inst_t* spi, uint baudrate) {
    reset_and_release(spi->reset_bit);
    auto& s = *spi->regs;
    const uint32_t peri_hz = clock_get_peri_hz();
    const Spi_Dividers d = spi_dividers_for(peri_hz, baudrate);
    s.cpsr = d.prescale;
    // 8-bit frames, clock idle low, data captured on the first edge.
    s.cr0 = SPI_CR0_DSS_8BIT | ((d.postdiv - 1) << SPI_CR0_SCR_LSB);
    // The transmit request goes to the DMA; only the channel that selects
    // it answers, so programmed writes are unaffected.
    s.dmacr = SPI_DMACR_TXDMAE;
    s.cr1 = SPI_CR1_SSE; // master (MS = 0), enabled
    dma_channel_init(spi->tx_dma_channel);
    return spi_rate_of(peri_hz, d);
}

uint spi_get_baudrate(const spi_inst_t* spi) {
    const auto& s = *spi->regs;
    const Spi_Dividers d{s.cpsr & 0xFFu, ((s.cr0 & SPI_CR0_SCR_MASK) >> SPI_CR0_SCR_LSB) + 1};
    if (d.prescale == 0) {
        return 0;
    }
    return spi_rate_of(clock_get_peri_hz(), d);
}

namespace {
void write_programmed(Spi_Registers& s, const uint8_t* src, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        while (!(s.sr & SPI_SR_TNF)) {
            drain_rx(s);
        }
        s.dr = src[i];
        drain_rx(s);
    }
    wait_until_sent(s);
}
} // namespace

int spi_write_blocking(spi_inst_t* spi, const uint8_t* src, size_t len) {
    spi_write_dma_finish(spi);
    write_programmed(*spi->regs, src, len);
    return static_cast<int>(len);
}

namespace {
// The frame size may only change with the port idle and disabled.
void set_frame_bits(Spi_Registers& s, uint32_t dss) {
    wait_until_sent(s);
    s.cr1 = s.cr1 & ~SPI_CR1_SSE;
    s.cr0 = (s.cr0 & ~SPI_CR0_DSS_MASK) | dss;
    s.cr1 = s.cr1 | SPI_CR1_SSE;
}
} // namespace

// The bytes from an even address on go in pairs, as 16-bit frames that the
// DMA fills with the lower-addressed byte as the high half (sent first); a
// byte before that address or after the last pair goes as an 8-bit frame.
// The port is back in 8-bit frames when the transfer is finished. The
// receive FIFO overruns during the transfer; nothing reads it, and the
// overrun flag is cleared with the rest at the end.
void spi_write_dma_start(spi_inst_t* spi, const uint8_t* src, size_t len) {
    spi_write_dma_finish(spi);
    auto& s = *spi->regs;
    const size_t head = (len != 0 && (reinterpret_cast<uintptr_t>(src) & 1u) != 0) ? 1 : 0;
    write_programmed(s, src, head);
    const size_t pairs = (len - head) / 2;
    const uint8_t* const tail = head + 2 * pairs < len ? src + head + 2 * pairs : nullptr;
    spi->dma = {tail, head, pairs, true};
    if (pairs != 0) {
        set_frame_bits(s, SPI_CR0_DSS_16BIT);
        dma_start_swapped_halfwords_to_peripheral(spi->tx_dma_channel, src + head, &s.dr, pairs,
                                                  spi->tx_dreq);
    }
}

size_t spi_write_dma_taken(spi_inst_t* spi) {
    const Spi_Dma_Transfer& t = spi->dma;
    if (!t.open) {
        return 0;
    }
    return t.head + 2 * (t.pairs - dma_transfers_left(spi->tx_dma_channel));
}

// A pair leaves every 16 SCK plus the mode-0 gap, about 18 in all: sleeping
// that long for each pair still missing wakes the core about when they have
// been taken, and the loop looks again, so a faster or slower bus only makes
// the wake a little late or adds a round.
void spi_write_dma_wait_taken(spi_inst_t* spi, size_t bytes) {
    constexpr uint32_t PAIR_SCK = 18;
    const uint32_t sck_per_us = spi_get_baudrate(spi) / 1'000'000u;
    for (;;) {
        const size_t taken = spi_write_dma_taken(spi);
        // With the channel done nothing more is taken before the finish.
        if (!spi->dma.open || taken >= bytes || dma_transfers_left(spi->tx_dma_channel) == 0) {
            return;
        }
        const size_t pairs = (bytes - taken + 1) / 2;
        const size_t wire_us = sck_per_us != 0 ? pairs * PAIR_SCK / sck_per_us : pairs;
        sleep_us(static_cast<uint32_t>(wire_us < 1 ? 1 : wire_us));
    }
}

void spi_write_dma_finish(spi_inst_t* spi) {
    Spi_Dma_Transfer& t = spi->dma;
    if (!t.open) {
        return;
    }
    auto& s = *spi->regs;
    if (t.pairs != 0) {
        dma_wait_sleeping(spi->tx_dma_channel);
        set_frame_bits(s, SPI_CR0_DSS_8BIT);
    }
    t.open = false;
    if (t.tail != nullptr) {
        write_programmed(s, t.tail, 1);
    }
}

int spi_write_dma_blocking(spi_inst_t* spi, const uint8_t* src, size_t len) {
    spi_write_dma_start(spi, src, len);
    spi_write_dma_finish(spi);
    return static_cast<int>(len);
}
