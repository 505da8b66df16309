/* The test loader lives at 96 MiB: below it lie the load addresses the tests use (from
   1 MiB, with the image's memory up to output + init_size, about 36 MiB at most), above
   it QEMU puts the modules; 2 GiB up is free again for the highest load address. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(testloader_entry)

SECTIONS
{
    . = 0x6000000;
    testloader_start = .;
    .text : {
        KEEP(*(.multiboot))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : ALIGN(4096) {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    testloader_end = .;
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
