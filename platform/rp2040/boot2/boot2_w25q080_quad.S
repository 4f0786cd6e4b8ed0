/* Second-stage boot for the W25Q080: execute-in-place with quad I/O fast
 * reads (command EBh) in continuous read mode, then hand over to the
 * image's vector table.
 *
 * The boot ROM copies the first 256 bytes of flash to 0x20041F00 and runs
 * them there after checking the CRC in the last four bytes; the build
 * appends that CRC. It leaves the SSI in plain 8-bit transmit/receive at
 * divider 6 with XIP not set up, and the chip on the ring oscillator (about
 * 1.8 to 11 MHz): nothing here may read flash through XIP before the SSI is
 * configured. The code uses no stack (SP points just past it) and no RAM of
 * its own.
 *
 * 1. SCK = clk_sys / 2: 65 MHz at 130 MHz (66.5 MHz at 133 MHz), inside the
 *    W25Q080's 104 MHz for every read but 03h (80 MHz below 3.0 V). At that
 *    rate the flash's output is valid only about 7 ns after SCK falls
 *    (tCLQV), later than the SSI's default sample point half an SCK period
 *    on, so the receive sample is delayed by one clk_sys cycle.
 * 2. The quad lines work only with QE (status register 2, bit 1) set. It is
 *    non-volatile: read SR2, and only when QE is clear write it (write
 *    enable, 01h with SR1 unchanged and SR2 | QE), poll SR1 until BUSY
 *    clears (tW, about 10 ms) and read SR2 back. Parts that ignore 01h's
 *    second byte take SR2 with 31h: tried next, the same way. A flash whose
 *    QE is still clear (kept elsewhere, or write-protected) gets serial 03h
 *    reads at clk_sys / 4 instead, so the board still boots, slower. A flash
 *    that has QE already is never written.
 * 3. One EBh read through DR0 with mode bits A0h (M5-4 = 10) leaves the
 *    flash in continuous read mode: from then on a read starts with the
 *    address and no command.
 * 4. XIP: INST_L 0, so the XIP logic sends {ADDR[23:0], XIP_CMD} as 32
 *    address bits on all four lines, XIP_CMD = A0h being the mode bits that
 *    keep the flash in continuous read mode; 4 dummy clocks, then data.
 *    A cache line (8 bytes) costs 8 + 4 + 16 = 28 SCK, 56 clk_sys cycles.
 *
 * CLOCK_DIVIDER, RX_SAMPLE_DELAY, WAIT_CYCLES and SET_QE may be given on the
 * assembler command line (the emulator's tests build wrong blocks that way).
 */
    .syntax unified
    .cpu cortex-m0plus
    .thumb

#include "boot2_common.inc"

#ifndef CLOCK_DIVIDER
#define CLOCK_DIVIDER 2
#endif
#ifndef RX_SAMPLE_DELAY
#define RX_SAMPLE_DELAY 1
#endif
#ifndef WAIT_CYCLES
#define WAIT_CYCLES 4
#endif
#ifndef SET_QE
#define SET_QE 1
#endif

    .equ SR_BUSY, 1 << 0
    .equ SR_TFE, 1 << 2

    .equ CMD_READ_SR1, 0x05
    .equ CMD_READ_SR2, 0x35
    .equ CMD_WRITE_ENABLE, 0x06
    .equ CMD_WRITE_SR, 0x01
    .equ CMD_WRITE_SR2, 0x31
    .equ CMD_QUAD_IO_READ, 0xEB
    .equ SR2_QE, 1 << 1
    .equ MODE_CONTINUOUS, 0xA0

    /* CTRLR0 for status commands: standard SPI, 8-bit frames (DFS_32 7),
       TMOD 0 (transmit and receive). */
    .equ CTRLR0_COMMAND, (0 << 21) | (7 << 16) | (0 << 8)
    /* CTRLR0 for reads: SPI_FRF 2 (quad), DFS_32 31, TMOD 3 (EEPROM read). */
    .equ CTRLR0_QUAD, (2 << 21) | (31 << 16) | (3 << 8)
    /* SPI_CTRLR0 for the first EBh: 8-bit command on IO0 (INST_L 2,
       TRANS_TYPE 1: command standard, address quad), 32 address bits
       (24 address + 8 mode, ADDR_L 8), the dummy clocks. */
    .equ SPI_CTRLR0_ENTER, (CMD_QUAD_IO_READ << 24) | (WAIT_CYCLES << 11) | (2 << 8) | (8 << 2) | 1
    /* SPI_CTRLR0 for XIP: mode bits in XIP_CMD, no command (INST_L 0),
       everything quad (TRANS_TYPE 2). */
    .equ SPI_CTRLR0_XIP, (MODE_CONTINUOUS << 24) | (WAIT_CYCLES << 11) | (0 << 8) | (8 << 2) | 2
    /* The serial fall-back, as boot2_w25q080_serial.S: standard SPI, 32-bit
       frames, EEPROM read; XIP_CMD 03h with an 8-bit instruction and 24
       address bits; SCK clk_sys / 4 (32.5 MHz, inside 03h's 50 MHz). */
    .equ CTRLR0_SERIAL, (0 << 21) | (31 << 16) | (3 << 8)
    .equ SPI_CTRLR0_SERIAL, (0x03 << 24) | (2 << 8) | (6 << 2) | 0
    .equ SERIAL_DIVIDER, 4

    .section .text.boot2_entry, "ax"
    .global boot2_entry
    .thumb_func
boot2_entry:
    ldr r3, =XIP_SSI_BASE
    movs r0, #0
    str r0, [r3, #SSI_SSIENR]     /* configuration only while disabled */
    movs r0, #CLOCK_DIVIDER
    str r0, [r3, #SSI_BAUDR]
    movs r0, #RX_SAMPLE_DELAY
    movs r1, #SSI_RX_SAMPLE_DLY
    str r0, [r3, r1]
    movs r0, #(CTRLR0_COMMAND >> 16)
    lsls r0, r0, #16
    str r0, [r3, #SSI_CTRLR0]
    movs r0, #1
    str r0, [r3, #SSI_SSIENR]

#if SET_QE
    /* Read SR2; while QE is clear, write it, first with 01h (SR1 and SR2,
       as the W25Q080 takes it), then with 31h (SR2 alone, as parts that
       ignore 01h's second byte take it), each time waiting for BUSY to
       clear and reading SR2 back; then give up on quad reads. */
    movs r7, #0                   /* status writes tried */
check_qe:
    movs r0, #CMD_READ_SR2
    bl read_status                /* r0 = SR2 */
    movs r2, #SR2_QE
    tst r0, r2
    bne quad_enabled
    orrs r0, r2
    mov r4, r0                    /* SR2 | QE */
    adds r7, #1
    cmp r7, #2
    beq with_31h
    bhi serial_reads
    movs r0, #CMD_READ_SR1
    bl read_status
    lsls r5, r0, #8               /* SR1, written back unchanged */
    lsls r1, r4, #16
    orrs r5, r1
    adds r5, #CMD_WRITE_SR        /* 01h, SR1, SR2 | QE */
    movs r6, #3
    b write_status
with_31h:
    lsls r5, r4, #8
    adds r5, #CMD_WRITE_SR2       /* 31h, SR2 | QE */
    movs r6, #2
write_status:
    movs r0, #CMD_WRITE_ENABLE
    movs r1, #1
    bl transfer
    mov r0, r5
    mov r1, r6
    bl transfer
wait_written:
    movs r0, #CMD_READ_SR1
    bl read_status
    lsrs r0, r0, #1               /* BUSY into carry */
    bcs wait_written
    b check_qe
quad_enabled:
#endif

    /* The first quad read, through DR0: command, then address 0 with the
       continuous-read mode bits. */
    ldr r0, =CTRLR0_QUAD
    ldr r1, =SPI_CTRLR0_ENTER
    bl configure
    movs r0, #CMD_QUAD_IO_READ
    str r0, [r3, #SSI_DR0]
    movs r0, #MODE_CONTINUOUS
    str r0, [r3, #SSI_DR0]
    movs r1, #1
    bl wait_and_drain

    /* XIP from now on: address and mode bits only. */
    ldr r0, =CTRLR0_QUAD
    ldr r1, =SPI_CTRLR0_XIP
hand_over:
    bl configure
    enter_image

#if SET_QE
/* QE would not set: serial 03h reads at clk_sys / 4, as the serial block
   does, so the image still runs (slower). The image sees SPI_FRF standard
   in CTRLR0 and says so. */
serial_reads:
    movs r0, #0
    str r0, [r3, #SSI_SSIENR]
    movs r0, #SERIAL_DIVIDER
    str r0, [r3, #SSI_BAUDR]
    ldr r0, =CTRLR0_SERIAL
    ldr r1, =SPI_CTRLR0_SERIAL
    b hand_over

#endif

/* SSI set-up for reads: CTRLR0 from r0, SPI_CTRLR0 from r1, one data frame
   per access; the SSI is disabled meanwhile. */
    .thumb_func
configure:
    movs r2, #0
    str r2, [r3, #SSI_SSIENR]
    str r0, [r3, #SSI_CTRLR0]
    str r2, [r3, #SSI_CTRLR1]     /* NDF 0: one data frame */
    movs r2, #SSI_SPI_CTRLR0
    str r1, [r3, r2]
    movs r2, #1
    str r2, [r3, #SSI_SSIENR]
    bx lr

/* A status register read: the command in r0 and one byte clocked in. */
    .thumb_func
read_status:
    movs r1, #2
/* Sends r1 frames (1..4) from r0, lowest byte first, then waits for the
   transfer to end and returns the last byte received in r0. r3 holds the
   SSI base; r0-r2 and r12 are used. */
    .thumb_func
transfer:
    mov r12, r1
1:  str r0, [r3, #SSI_DR0]
    lsrs r0, r0, #8
    subs r1, #1
    bne 1b
    mov r1, r12
/* Waits until the transmit FIFO is empty and the SSI idle, then reads r1
   frames from the receive FIFO; the last one is returned in r0. */
    .thumb_func
wait_and_drain:
2:  ldr r2, [r3, #SSI_SR]
    movs r0, #(SR_BUSY | SR_TFE)
    ands r2, r0
    cmp r2, #SR_TFE
    bne 2b
3:  ldr r0, [r3, #SSI_DR0]
    subs r1, #1
    bne 3b
    bx lr
    .ltorg
