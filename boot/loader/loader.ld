/* The loader as one flat binary linked at 0: the head's entries at fixed offsets, the
 * payload, code and data, then the zero-initialised data and the page-table area that
 * exist only in memory. Preprocessed with boot/layout.h. The build adds one more script
 * that defines loader_copy_offset, derived from the payload. */

#include "boot/layout.h"

OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(entry32)

/* The image file's PE header claims the EFI entries at these offsets; until the EFI
 * stub fills them they hold int3, so nothing there passes for an entry. */
#define HEAD_SLOT(off, sections, what) \
    ASSERT(. <= (off), what); \
    . = (off); \
    KEEP(*(sections))

SECTIONS
{
    . = 0;
    .head : {
        KEEP(*(.head.entry32))
        HEAD_SLOT(LOADER_EFI_HANDOVER32, .head.efi_handover32, "entry32 overruns efi_handover32")
        HEAD_SLOT(LOADER_ENTRY64, .head.entry64, "efi_handover32 overruns entry64")
        HEAD_SLOT(LOADER_PE_ENTRY, .head.pe_entry, "entry64 overruns pe_entry")
        HEAD_SLOT(LOADER_EFI_HANDOVER_COMMON, .head.efi_handover_common, "pe_entry overruns efi_handover_common")
        HEAD_SLOT(LOADER_RELOCATE, .head.relocate, "efi_handover_common overruns relocate_loader")
        HEAD_SLOT(LOADER_EFI_HANDOVER64, .head.efi_handover64, "relocate_loader overruns efi_handover64")
        ASSERT(. <= LOADER_PAYLOAD_OFFSET, "efi_handover64 overruns the payload");
    } =0xcccccccc

    .payload LOADER_PAYLOAD_OFFSET : {
        loader_payload = .;
        KEEP(*(.payload))
        loader_payload_end = .;
    }
    loader_payload_length = ABSOLUTE(loader_payload_end - loader_payload);

    /* relocated_start first, on the next 16-byte boundary after the payload. */
    .text ALIGN(16) : {
        KEEP(*(.text.relocated_start))
        *(.text .text.*)
    } =0xcccccccc

    .rodata : {
        *(.rodata .rodata.*)
    }

    .data : {
        *(.data .data.*)
    }

    /* Only these slots may hold absolute addresses; relocated_start moves them by D. */
    .loader_address_table : {
        KEEP(*(.loader_address_table))
    }
    ASSERT(SIZEOF(.loader_address_table) == LOADER_ADDRESS_SLOTS * 8,
           "the address table has seven slots")

    /* Must stay empty: nothing fixes a GOT after the copy. */
    .got : { *(.got) *(.got.plt) *(.igot) *(.igot.plt) }
    ASSERT(SIZEOF(.got) == 0, "the loader must not use a GOT (compile with -fPIE and hidden visibility)")

    /* Room for the image's CRC trailer before the zero-initialised data, so that the
     * protected-mode part of the file never reaches into it. */
    loader_data_end = .;
    . = ALIGN(. + 4, 64);

    .bss (NOLOAD) : {
        loader_bss_start = .;
        *(.bss.loader_heap)
        *(.bss.loader_stack)
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        loader_bss_end = .;
    }
    loader_copy_size = ABSOLUTE(loader_bss_start);

    .page_tables (NOLOAD) : ALIGN(4096) {
        *(.page_tables)
    }
    loader_end = ABSOLUTE(.);

    ASSERT(loader_bss_start % 8 == 0, "the copy moves eight bytes at a time")
    ASSERT(loader_copy_offset % 4096 == 0, "loader_copy_offset is a multiple of 4096")
    ASSERT(loader_copy_offset >= 4096 && loader_copy_offset < 0x80000000,
           "loader_copy_offset must fit a signed 32-bit displacement")

    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .note .note.* .comment .interp .dynamic .dynsym .dynstr)
        *(.hash .gnu.hash .gnu.version*)
    }
}
