// Clock dividers of the SPI controller (ARM PL022):
// rate = clk_peri / (CPSDVSR x (1 + SCR)), CPSDVSR even 2..254, SCR 0..255.
#pragma once

#include "platform/types.h"

struct Spi_Dividers {
    uint prescale; // CPSDVSR
    uint postdiv;  // SCR + 1
};

// The dividers of the fastest rate that does not exceed baudrate (the
// slowest possible rate if even that is too fast).
Spi_Dividers spi_dividers_for(uint32_t peri_hz, uint32_t baudrate);

constexpr uint32_t spi_rate_of(uint32_t peri_hz, Spi_Dividers d) {
    return peri_hz / (d.prescale * d.postdiv);
}
