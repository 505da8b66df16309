// bios_call(int_no %al, ireg %edx, oreg %ecx): the whole register block goes onto the
// stack and into the registers with one pop-all, four segment pops and one flags pop; the
// result comes back the same way in reverse. The interrupt number is written into the
// int instruction itself, so one routine serves every BIOS service.

	.code16
	.section .text.bios_call,"ax",@progbits
	.globl	bios_call
	.type	bios_call, @function
bios_call:
	cmpb	%al, int_operand
	je	1f
	movb	%al, int_operand
	jmp	1f			// refetch the code we just changed
1:
	pushfl
	pushw	%fs
	pushw	%gs
	pushal

	subw	$44, %sp		// room for one register block
	movw	%dx, %si
	movw	%sp, %di
	movw	$11, %cx
	rep; movsl

	popal				// skips the stack-pointer slot
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popfl

	.byte	0xcd			// int imm8
int_operand:
	.byte	0

	pushfl
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	pushal

	cld
	movzwl	%sp, %esp
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es

	// The output block's address is the caller's ecx, saved by the first push-all:
	// above the 44-byte result block, 24 bytes into the push-all image.
	movl	68(%esp), %edi
	testl	%edi, %edi
	jz	2f
	movw	%sp, %si
	movw	$11, %cx
	rep; movsl
2:
	addw	$44, %sp
	popal
	popw	%gs
	popw	%fs
	popfl
	retl
	.size	bios_call, .-bios_call

	.section .note.GNU-stack,"",@progbits
