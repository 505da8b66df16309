/* A flat real-mode image at offset 0 of one segment, the way the setup is laid out. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(link_check_entry)
SECTIONS
{
    . = 0;
    .text : { *(.text.entry) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
