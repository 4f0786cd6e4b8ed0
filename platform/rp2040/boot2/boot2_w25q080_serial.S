/* Second-stage boot for the W25Q080: execute-in-place with plain serial
 * reads (command 03h), then hand over to the image's vector table. The
 * slow, safe choice for any 25-series flash; the image links the quad block
 * (boot2_w25q080_quad.S) unless CLOCK_BOOT2 is set to "serial".
 *
 * The boot ROM copies the first 256 bytes of flash to 0x20041F00 and runs
 * them there after checking the CRC in the last four bytes; the build
 * appends that CRC. It leaves the SSI in plain 8-bit transmit/receive with
 * XIP not set up, so every register XIP uses is written here. This code
 * uses no stack and no RAM of its own.
 *
 * XIP through the SSI in standard SPI frame format, EEPROM-read transfer
 * mode: each cache miss sends one 32-bit frame, the 03h command followed by
 * the 24-bit address, and reads the 8-byte line as two 32-bit data frames.
 * The XIP logic builds that frame as {XIP_CMD, ADDR[23:0]} only when INST_L
 * is not 0 (with INST_L 0 it sends {ADDR[23:0], XIP_CMD}, the address first,
 * which the flash takes for a command): so INST_L is 8 bits. SCK is
 * clk_sys / 4: at most 33 MHz even at 133 MHz, inside the 50 MHz that the
 * W25Q080 allows for 03h. At 32.5 MHz the flash's output becomes valid
 * (tCLQV, about 7 ns, plus the board) with little margin before the SSI's
 * default sample point, half an SCK period after the falling edge: the
 * receive sample is delayed by one clk_sys cycle, as in the quad block.
 */
    .syntax unified
    .cpu cortex-m0plus
    .thumb

#include "boot2_common.inc"

    /* CTRLR0: SPI_FRF 22:21 = 0 (standard), DFS_32 20:16 = 31 (32-bit
       frames), TMOD 9:8 = 3 (EEPROM read). */
    .equ CTRLR0_XIP, (0 << 21) | (31 << 16) | (3 << 8)
    /* SPI_CTRLR0: XIP_CMD 31:24 = 03h, INST_L 9:8 = 2 (an 8-bit command
       before the address), ADDR_L 5:2 = 6 (24 bits), TRANS_TYPE 1:0 = 0. */
    .equ SPI_CTRLR0_XIP, (0x03 << 24) | (2 << 8) | (6 << 2) | 0
    .equ CLK_DIVIDER, 4
#ifndef RX_SAMPLE_DELAY
#define RX_SAMPLE_DELAY 1
#endif

    .section .text.boot2_entry, "ax"
    .global boot2_entry
    .thumb_func
boot2_entry:
    ldr r3, =XIP_SSI_BASE
    movs r0, #0
    str r0, [r3, #SSI_SSIENR]     /* configuration only while disabled */
    movs r0, #CLK_DIVIDER
    str r0, [r3, #SSI_BAUDR]
    movs r0, #RX_SAMPLE_DELAY
    movs r1, #SSI_RX_SAMPLE_DLY
    str r0, [r3, r1]
    ldr r0, =CTRLR0_XIP
    str r0, [r3, #SSI_CTRLR0]
    movs r0, #0
    str r0, [r3, #SSI_CTRLR1]     /* NDF = 0: one data frame per access */
    ldr r0, =SPI_CTRLR0_XIP
    ldr r1, =SSI_SPI_CTRLR0
    str r0, [r3, r1]
    movs r0, #1
    str r0, [r3, #SSI_SSIENR]

    enter_image
    .ltorg
