// SPI1 as an 8-bit, mode-0 master (PL022 in Motorola frame format).
#include "platform/spi.h"

#include "platform/clocks.h"
#include "platform/rp2040/dma.h"
#include "platform/rp2040/regs/dma.h"
#include "platform/rp2040/regs/resets.h"
#include "platform/rp2040/regs/spi.h"
#include "platform/rp2040/resets.h"
#include "platform_common/spi_divider.h"

using namespace rp2040;

struct spi_inst {
    Spi_Registers* regs;
    uint32_t reset_bit;
    uint32_t tx_dma_channel;
    uint32_t tx_dreq;
};

namespace {
spi_inst spi1_instance{reinterpret_cast<Spi_Registers*>(SPI1_BASE), RESET_SPI1, SPI1_TX_DMA_CHANNEL,
                       DREQ_SPI1_TX};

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

int spi_write_blocking(spi_inst_t* spi, const uint8_t* src, size_t len) {
    auto& s = *spi->regs;
    for (size_t i = 0; i < len; ++i) {
        while (!(s.sr & SPI_SR_TNF)) {
            drain_rx(s);
        }
        s.dr = src[i];
        drain_rx(s);
    }
    wait_until_sent(s);
    return static_cast<int>(len);
}

// The receive FIFO overruns during the transfer; nothing reads it, and the
// overrun flag is cleared with the rest at the end.
int spi_write_dma_blocking(spi_inst_t* spi, const uint8_t* src, size_t len) {
    if (len == 0) {
        return 0;
    }
    auto& s = *spi->regs;
    dma_start_bytes_to_peripheral(spi->tx_dma_channel, src, &s.dr, len, spi->tx_dreq);
    dma_wait_sleeping(spi->tx_dma_channel);
    wait_until_sent(s);
    return static_cast<int>(len);
}
