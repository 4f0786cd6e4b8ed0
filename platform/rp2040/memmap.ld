/* RP2040 with 2 MB of W25Q080 flash.
 *
 * Flash: the 256-byte second-stage boot block, then the vector table at
 * 0x10000100, code, read-only data and the initial values of .data.
 *
 * SRAM: the four striped banks (256 KB at 0x20000000) hold .data, .bss and
 * the heap, which runs to the end of the striped banks. The main stack has
 * the two 4 KB scratch banks (0x20040000..0x20042000) to itself: 8 KB, the
 * deepest chain (the environment page's float printf inside newlib, plus a
 * key interrupt with its I2C transaction stacked on top) needs well under
 * half of it, and a stack there never competes with the frame image for a
 * bank. The boot ROM runs the boot block at 0x20041F00, at the top of that
 * range; the stack only grows over it after the boot block is done.
 */
ENTRY(reset_handler)

MEMORY
{
    FLASH (rx)    : ORIGIN = 0x10000000, LENGTH = 2048K
    RAM (rwx)     : ORIGIN = 0x20000000, LENGTH = 256K
    SCRATCH (rwx) : ORIGIN = 0x20040000, LENGTH = 8K
}

__stack_size = LENGTH(SCRATCH);
/* The frame image (64800 bytes) plus the C library's own small blocks. */
__heap_min = 64800 + 4096;

SECTIONS
{
    .boot2 :
    {
        __boot2_start = .;
        KEEP(*(.boot2))
        __boot2_end = .;
    } > FLASH
    ASSERT(__boot2_end - __boot2_start == 256, "the boot block must be exactly 256 bytes")

    .text :
    {
        KEEP(*(.vectors))
        /* Tools look for the image information header within the first 256
           bytes after the boot block. */
        . = ALIGN(4);
        __binary_info_header = .;
        KEEP(*(.binary_info_header))
        __binary_info_header_end = .;
        *(.text*)
        *(.rodata*)
        . = ALIGN(4);
        __binary_info_start = .;
        KEEP(*(.binary_info.keep.*))
        __binary_info_end = .;
    } > FLASH
    ASSERT(__vectors == 0x10000100, "the vector table must follow the boot block")
    ASSERT(__binary_info_header_end <= 0x10000200, "image information header beyond the first 256 bytes")

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT> FLASH
    __data_load = LOADADDR(.data);
    __flash_end = __data_load + SIZEOF(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM AT> RAM

    .heap (NOLOAD) :
    {
        . = ALIGN(8);
        __heap_start = .;
        . = ORIGIN(RAM) + LENGTH(RAM);
        __heap_end = .;
    } > RAM AT> RAM
    ASSERT(__heap_end - __heap_start >= __heap_min, "no room left for the frame image on the heap")

    .stack (NOLOAD) :
    {
        __stack_limit = .;
        . = . + __stack_size;
        __stack_top = .;
    } > SCRATCH

    /DISCARD/ : { *(.ARM.attributes) }
}
