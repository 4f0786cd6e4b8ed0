// SPI master, 8-bit frames, mode 0, MSB first; the DMA path sends byte pairs
// as 16-bit frames, the same bits in the same order. Transmit only.
#pragma once

#include "platform/types.h"

struct spi_inst;
using spi_inst_t = spi_inst;
extern spi_inst_t* const spi1;

// Resets and enables the controller as master at the fastest rate not above
// baudrate; returns the rate achieved.
uint spi_init(spi_inst_t* spi, uint baudrate);
// Sends len bytes; returns len once the last bit has left the shift register.
int spi_write_blocking(spi_inst_t* spi, const uint8_t* src, size_t len);
// The same by DMA, paced by the controller's transmit request: the core
// sleeps until the last byte is in the FIFO, interrupts are served
// meanwhile, and the call returns once that byte has left the shift register.
int spi_write_dma_blocking(spi_inst_t* spi, const uint8_t* src, size_t len);
// The same in two halves, so that the core can work while the DMA sends:
// spi_write_dma_start returns once the transfer is under way;
// spi_write_dma_taken tells how many of its bytes, from the start, have been
// read from memory (the rest must stay as they are until then);
// spi_write_dma_finish returns once the last byte has left the shift
// register (at once if no transfer is under way). Any other transfer on the
// port first finishes the one under way.
void spi_write_dma_start(spi_inst_t* spi, const uint8_t* src, size_t len);
size_t spi_write_dma_taken(spi_inst_t* spi);
// Sleeps until the transfer under way has taken at least `bytes` bytes from
// memory, or has ended. Sleeps in steps of the wire time still missing and
// looks at the DMA again after each: a late wake only makes it later.
void spi_write_dma_wait_taken(spi_inst_t* spi, size_t bytes);
void spi_write_dma_finish(spi_inst_t* spi);
uint spi_get_baudrate(const spi_inst_t* spi);
