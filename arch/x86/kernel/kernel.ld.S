/* The stand-in kernel's link: virtual addresses in the top 2 GiB, physical (load)
 * addresses from KERNEL_LINK_ADDRESS, and four loadable segments in the order in which
 * the loader copies them forward inside its output area.
 *
 * The loader copies each segment's file bytes from its place in the inflated file down
 * to its physical address less KERNEL_LINK_ADDRESS, lowest first, with an ascending copy.
 * That is safe when every destination lies at or below its source and the file is
 * ordered as the segments are: a destination then never reaches the bytes of a later
 * segment. File offsets are congruent to addresses modulo 2 MiB (max-page-size), which
 * starts the first segment at offset 2 MiB and keeps that distance for the zero-
 * initialised data that lies between the third and the fourth segment.
 *
 * Zero-initialised data lies there, below the last file-backed segment, rather than at
 * the end: everything below the end of the inflated file is the kernel's, while the
 * loader's copy, with its stack and page tables, may lie just above it. The entry can
 * therefore clear it and build its page tables there before it leaves the loader's. */
#include "arch/x86/kernel/kernel_layout.h"

OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(kernel_entry64_phys)

PHDRS {
    text PT_LOAD FLAGS(5);      /* R X */
    rodata PT_LOAD FLAGS(4);    /* R */
    data PT_LOAD FLAGS(6);      /* R W, and the zero-initialised data */
    init PT_LOAD FLAGS(6);      /* R W: start-up tables */
    note PT_NOTE FLAGS(4);
}

SECTIONS {
    . = KERNEL_VIRT_BASE + KERNEL_LINK_ADDRESS;
    __kernel_start = .;

    .text : AT(ADDR(.text) - KERNEL_VIRT_BASE) {
        KEEP(*(.text.entry))
        *(.text .text.*)
        KEEP(*(.filler.text))
    } :text
    __text_end = .;

    . = ALIGN(4096);
    .rodata : AT(ADDR(.rodata) - KERNEL_VIRT_BASE) {
        *(.rodata .rodata.*)
        KEEP(*(.filler.rodata))
    } :rodata
    .notes : AT(ADDR(.notes) - KERNEL_VIRT_BASE) {
        KEEP(*(.note.orvex))
    } :rodata :note
    __rodata_end = .;

    . = ALIGN(4096);
    .data : AT(ADDR(.data) - KERNEL_VIRT_BASE) {
        *(.data .data.*)
        KEEP(*(.filler.data))
    } :data
    __data_end = .;

    .bss (NOLOAD) : AT(ADDR(.bss) - KERNEL_VIRT_BASE) ALIGN(4096) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4096);
        __bss_end = .;
    } :data

    .init.data : AT(ADDR(.init.data) - KERNEL_VIRT_BASE) {
        *(.init.data .init.data.*)
        KEEP(*(.filler.init))
    } :init
    __init_end = .;
    __kernel_end = .;

    /* Sections the linker makes for position-independent code: a kernel linked for
     * fixed addresses must leave them empty (checked below). */
    .got : { *(.got .got.plt .igot.plt) }
    .plt : { *(.plt .iplt .plt.*) }
    .rela.dyn : { *(.rela.*) }

    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .note.GNU-stack .note.gnu.* .comment)
    }
}

kernel_entry64_phys = kernel_entry64 - KERNEL_VIRT_BASE;
__kernel_link_start = __kernel_start - KERNEL_VIRT_BASE;
__kernel_link_end = __kernel_end - KERNEL_VIRT_BASE;

/* The file bytes of each loadable segment, for the kernel's sum over them. */
__text_start = ADDR(.text);
__rodata_start = ADDR(.rodata);
__data_start = ADDR(.data);
__init_start = ADDR(.init.data);

ASSERT(SIZEOF(.got) == 0 && SIZEOF(.plt) == 0 && SIZEOF(.rela.dyn) == 0, "no GOT, PLT or run-time relocations")
ASSERT(kernel_entry64 == __kernel_start, "kernel_entry64 must be the first byte of the first segment")
ASSERT(__init_start - __data_end < KERNEL_ALIGNMENT, "zero-initialised data must fit in the 2 MiB between file offsets and destinations")
ASSERT(__kernel_link_end <= 0x40000000, "the kernel mapping covers link addresses below 1 GiB")
