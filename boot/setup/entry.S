// setup_entry: reached through the header's jump at 0x200 with DS = the setup segment.
// Makes the segments and the stack usable, clears the zero-filled data and calls
// setup_main.
#include "boot/layout.h"

	.code16
	.section .entrytext,"ax",@progbits
	.globl	setup_entry
	.type	setup_entry, @function
setup_entry:
	movw	%ds, %ax
	movw	%ax, %es
	cld

	// Stack top: above the heap when the boot loader gave one, else above the image.
	movw	$_end, %dx
	testb	$CAN_USE_HEAP, hdr + (BP_LOADFLAGS - BP_HDR)
	jz	1f
	movw	hdr + (0x224 - BP_HDR), %dx	// heap_end_ptr
1:	addw	$0x200, %dx
	andw	$~3, %dx
	jnz	2f
	movw	$0xfffc, %dx			// the addition wrapped: top of the segment
2:
	cli
	movw	%ax, %ss
	movzwl	%dx, %esp
	sti

	pushw	%ds				// CS = DS by a far return
	pushw	$3f
	lretw
3:
	movw	$setup_bss, %di
	movw	$_end + 3, %cx
	subw	%di, %cx
	shrw	$2, %cx
	xorl	%eax, %eax
	rep; stosl

	calll	setup_main
4:	hlt
	jmp	4b
	.size	setup_entry, .-setup_entry

	.section .note.GNU-stack,"",@progbits
