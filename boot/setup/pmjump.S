// pm_jump(entry %eax, boot_params %edx) and the 32-bit landing: the setup runs at any
// segment, so the far jump's offset becomes a linear address by patching it at run time.

#include "boot/setup/pm.h"

	.code16
	.section .text.pm_jump,"ax",@progbits
	.globl	pm_jump
	.type	pm_jump, @function
pm_jump:
	movl	%edx, %esi		// boot_params, handed over in ESI
	xorl	%ebx, %ebx
	movw	%cs, %bx
	shll	$4, %ebx		// the setup segment's base
	addl	%ebx, landing_offset
	jmp	1f			// refetch the patched jump
1:
	movw	$SETUP_BOOT_DS, %cx
	movw	$SETUP_BOOT_TSS, %di

	movl	%cr0, %edx
	orb	$1, %dl			// protection enable
	movl	%edx, %cr0

	.byte	0x66, 0xea		// ljmpl $SETUP_BOOT_CS, $pm32_landing
landing_offset:
	.long	pm32_landing
	.word	SETUP_BOOT_CS
	.size	pm_jump, .-pm_jump

	.code32
	.section .text32,"ax",@progbits
	.globl	pm32_landing
	.type	pm32_landing, @function
pm32_landing:
	movl	%ecx, %ds
	movl	%ecx, %es
	movl	%ecx, %fs
	movl	%ecx, %gs
	movl	%ecx, %ss
	addl	%ebx, %esp		// the real-mode stack, now as a linear address

	ltr	%di

	xorl	%ecx, %ecx
	xorl	%edx, %edx
	xorl	%ebx, %ebx
	xorl	%ebp, %ebp
	xorl	%edi, %edi

	lldt	%cx

	jmpl	*%eax
	.size	pm32_landing, .-pm32_landing

	.section .note.GNU-stack,"",@progbits
