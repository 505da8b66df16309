/* The setup program, linked at offset 0 of its segment and output as a flat binary: the
 * reserved header area, the entry at 0x268, code, the 32-bit landing, data, and the
 * signature last; the zero-filled data follows the binary. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(setup_entry)

SECTIONS
{
	. = 0;
	.bstext		: { KEEP(*(.bstext)) }
	.entrytext	: { KEEP(*(.entrytext)) }
	.text		: { *(.text .text.*) }
	.text32		: { *(.text32) }

	. = ALIGN(16);
	.rodata		: { *(.rodata .rodata.*) KEEP(*(.kernel_version)) }
	. = ALIGN(16);
	.data		: { *(.data .data.*) }
	.signature	: {
		setup_signature = .;
		LONG(0x5a5aaa55)
	}
	setup_image_end = .;

	. = ALIGN(16);
	.bss (NOLOAD)	: {
		setup_bss = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
	}
	_end = .;

	/DISCARD/	: { *(.note*) *(.comment) *(.eh_frame) *(.init_array*) *(.ctors*) }
}

ASSERT(hdr == 0x1f1, "the setup header must lie at 0x1f1")
ASSERT(setup_entry == 0x268, "the header's jump leads to 0x268")
ASSERT(setup_image_end <= 0x37e0, "the setup must leave the last 32 bytes of 27 sectors free")
ASSERT(_end <= 0xfe00, "the zero-filled data, heap and stack share one 64 KiB segment")
