// SPI0 / SPI1: ARM PrimeCell PL022 synchronous serial ports.
#pragma once

#include "platform/rp2040/regs/mmio.h"

namespace rp2040 {

struct Spi_Registers {
    reg32 cr0; // DSS 3:0 (bits - 1), FRF 5:4, SPO 6, SPH 7, SCR 15:8
    reg32 cr1; // LBM 0, SSE 1, MS 2 (1 = slave), SOD 3
    reg32 dr;
    reg32 sr;   // TFE 0, TNF 1, RNE 2, RFF 3, BSY 4
    reg32 cpsr; // CPSDVSR 7:0, even
    reg32 imsc;
    reg32 ris;
    reg32 mis;
    reg32 icr; // RORIC 0, RTIC 1
    reg32 dmacr;
};
static_assert(offsetof(Spi_Registers, cr0) == 0x00);
static_assert(offsetof(Spi_Registers, cr1) == 0x04);
static_assert(offsetof(Spi_Registers, dr) == 0x08);
static_assert(offsetof(Spi_Registers, sr) == 0x0C);
static_assert(offsetof(Spi_Registers, cpsr) == 0x10);
static_assert(offsetof(Spi_Registers, icr) == 0x20);
static_assert(offsetof(Spi_Registers, dmacr) == 0x24);

constexpr uintptr_t SPI0_BASE = 0x4003C000;
constexpr uintptr_t SPI1_BASE = 0x40040000;

constexpr uint32_t SPI_CR0_DSS_MASK = 0xFu; // frame size in bits, less one (4 to 16 bits)
constexpr uint32_t SPI_CR0_DSS_8BIT = 7;
constexpr uint32_t SPI_CR0_DSS_16BIT = 15;
constexpr uint32_t SPI_CR0_SCR_LSB = 8;
constexpr uint32_t SPI_CR0_SCR_MASK = 0xFFu << 8;
constexpr uint32_t SPI_CR1_SSE = 1u << 1;
constexpr uint32_t SPI_SR_TFE = 1u << 0;
constexpr uint32_t SPI_SR_TNF = 1u << 1;
constexpr uint32_t SPI_SR_RNE = 1u << 2;
constexpr uint32_t SPI_SR_BSY = 1u << 4;
constexpr uint32_t SPI_ICR_RORIC = 1u << 0;
constexpr uint32_t SPI_DMACR_TXDMAE = 1u << 1;

} // namespace rp2040
