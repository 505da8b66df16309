// setup_entry: reached through the header's jump at 0x200 with DS = the setup segment and
// the boot loader's CS, SS and SP. Makes a stack in the setup segment, sets CS = DS,
// refuses a setup that was not loaded whole, clears the zero-filled data and calls
// setup_main.
#include "boot/layout.h"

#define HEAP_END_PTR	0x224	// in the setup header, as the boot loader left it

	.code16
	.section .entrytext,"ax",@progbits
	.globl	setup_entry
	.type	setup_entry, @function
setup_entry:
	movw	%ds, %ax
	movw	%ax, %es
	cld

	// Stack top: the boot loader's own when its stack is already in this segment; else
	// 512 bytes above its heap, or above the image when it gave no heap.
	movw	%ss, %dx
	cmpw	%ax, %dx
	movw	%sp, %dx
	je	2f
	movw	$_end, %dx
	testb	$CAN_USE_HEAP, hdr + (BP_LOADFLAGS - BP_HDR)
	jz	1f
	movw	hdr + (HEAP_END_PTR - BP_HDR), %dx
1:	addw	$0x200, %dx
	jnc	2f
	xorw	%dx, %dx			// past the segment's end: the top of it
2:	andw	$~3, %dx
	jnz	3f
	movw	$0xfffc, %dx
3:
	cli
	movw	%ax, %ss
	movzwl	%dx, %esp
	sti

	pushw	%ds				// CS = DS by a far return
	pushw	$4f
	lretw
4:
	// A setup whose last sectors were not loaded lacks the signature. Nothing is cleared
	// yet, so the serial port variable is zeroed by hand: the message goes to the screen.
	cmpl	$SETUP_SIGNATURE, setup_signature
	je	setup_loaded

	movl	$0, early_serial_port
	movl	$no_signature_message, %eax
	calll	_ZN4boot10setup_putsEPKc	// boot::setup_puts
	jmp	_ZN4boot9setup_dieEv		// boot::setup_die
	.size	setup_entry, .-setup_entry

	// In the entry's own section, which every loaded setup holds.
no_signature_message:
	.byte	7
	.asciz	"No setup signature found...\n"

	// The rest runs only in a setup that was loaded whole: it may lie anywhere.
	.section .text.setup_loaded,"ax",@progbits
	.type	setup_loaded, @function
setup_loaded:
	movw	$setup_bss, %di
	movw	$_end + 3, %cx
	subw	%di, %cx
	shrw	$2, %cx
	xorl	%eax, %eax
	rep; stosl

	calll	setup_main
	jmp	_ZN4boot9setup_dieEv
	.size	setup_loaded, .-setup_loaded

	.section .note.GNU-stack,"",@progbits
