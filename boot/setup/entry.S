// setup_entry: reached through the header's jump at 0x200 with DS = the setup segment.
// Until the main sequence exists it only makes the segments and the stack usable and
// halts.
	.code16
	.section .entrytext,"ax",@progbits
	.globl	setup_entry
	.type	setup_entry, @function
setup_entry:
	movw	%ds, %ax
	movw	%ax, %es
	cld
	cli
	movw	%ax, %ss
	movl	$0xfffc, %esp
	sti
	pushw	%ds			// CS = DS by a far return
	pushw	$1f
	lretw
1:
	hlt
	jmp	1b
	.size	setup_entry, .-setup_entry

	.section .note.GNU-stack,"",@progbits
