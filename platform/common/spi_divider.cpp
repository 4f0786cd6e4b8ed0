/*
 * Tries every even prescale, pairs it with the smallest post-divider that keeps the rate within
 * baudrate, and returns the fastest pair found.
 */
#include "platform_common/spi_divider.h"

Spi_Dividers spi_dividers_for(uint32_t peri_hz, uint32_t baudrate) {
    Spi_Dividers best{254, 256};
    uint32_t best_rate = spi_rate_of(peri_hz, best);
    if (baudrate == 0) {
        return best;
    }
    for (uint prescale = 2; prescale <= 254; prescale += 2) {
        // Smallest post-divider whose rate does not exceed baudrate.
        const uint64_t step = static_cast<uint64_t>(prescale) * baudrate;
        // Rounds up: 48 MHz for 10 MHz at prescale 2 gives postdiv 3, hence 8 MHz.
        uint64_t postdiv = (peri_hz + step - 1) / step;
        if (postdiv < 1) {
            postdiv = 1;
        }
        if (postdiv > 256) {
            continue;
        }
        const Spi_Dividers d{prescale, static_cast<uint>(postdiv)};
        const uint32_t rate = spi_rate_of(peri_hz, d);
        if (rate > best_rate) {
            best = d;
            best_rate = rate;
        }
    }
    return best;
}
