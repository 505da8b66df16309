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
	/* What a setup without its last sectors runs to say so (entry.S) comes first, in the
	 * first setup sector, which a loader that stops short still loads: bios_call and the
	 * section that the C++ side marks for it (SETUP_FIRST_SECTOR), clones included. */
	.text		: {
		*(.text.bios_call)
		*(.text.first_sector)
		setup_no_signature_end = .;
		*(.text .text.*)
	}
	.text32		: { *(.text32) }

	/* The data first: its GDT's 16-byte alignment then costs one gap, not two. */
	. = ALIGN(16);
	.data		: { *(.data .data.*) }
	.rodata		: { *(.rodata .rodata.*) KEEP(*(.kernel_version)) }
	/* The signature must lie in the last setup sector, so that a boot loader that loads
	 * one sector too few misses it; the image puts 32 bytes of its own at the end of the
	 * setup area. A signature that would end in those 32 bytes of a sector moves to the
	 * next one, which the image needs anyway. */
	. = ((. + 4) % 512 > 480 || (. + 4) % 512 == 0) ? ALIGN(512) : .;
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
ASSERT(setup_no_signature_end <= 0x400,
       "the no-signature report must lie in the first setup sector")
ASSERT(_end <= 0xfe00, "the zero-filled data, heap and stack share one 64 KiB segment")
