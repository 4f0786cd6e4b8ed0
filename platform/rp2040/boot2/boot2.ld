/* The boot block runs where the boot ROM copies it: 252 bytes of code at
   0x20041F00, followed by the CRC that the build appends. */
MEMORY
{
    BOOT2 (rx) : ORIGIN = 0x20041F00, LENGTH = 252
}

SECTIONS
{
    .text : { KEEP(*(.text.boot2_entry)) *(.text*) } > BOOT2
    /DISCARD/ : { *(.ARM.attributes) }
}
