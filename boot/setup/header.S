// The first 0x268 bytes of the setup segment: the boot sector and PE headers and the
// setup header, all written by the image build step. The setup reads its header as
// loaded through `hdr`, and the two words of the old command-line protocol, which a boot
// loader of that protocol writes over the boot sector, through their own names.
	.section .bstext,"a",@progbits
	.skip	0x20, 0
	.globl	old_cmd_line_magic, old_cmd_line_offset
old_cmd_line_magic:
	.skip	2, 0
old_cmd_line_offset:
	.skip	2, 0
	.skip	0x1f1 - 0x24, 0
	.globl	hdr
	.type	hdr, @object
hdr:
	.skip	0x77, 0
	.size	hdr, 0x77

	.section .note.GNU-stack,"",@progbits
