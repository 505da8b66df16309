// The first 0x268 bytes of the setup segment: the boot sector and PE headers and the
// setup header, all written by the image build step. The setup reads its header as
// loaded through `hdr`.
	.section .bstext,"a",@progbits
	.skip	0x1f1, 0
	.globl	hdr
	.type	hdr, @object
hdr:
	.skip	0x77, 0
	.size	hdr, 0x77

	.section .note.GNU-stack,"",@progbits
