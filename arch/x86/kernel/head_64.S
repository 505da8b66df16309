// kernel_entry64: the first byte of the kernel's first loadable segment.
//
// Arrives in 64-bit mode with RSI = the boot_params block, interrupts off and an identity
// map that covers the placed kernel, which may run at any 2 MiB multiple above its link
// address. No stack, no known descriptor table, segment registers of any kind.
#include "arch/x86/kernel/kernel_layout.h"

    .section .text.entry, "ax"
    .code64
    .globl kernel_entry64
    .type kernel_entry64, @function
kernel_entry64:
    cld
    movq %rsi, %r12                     // the block, kept across the calls below
    leaq kernel_entry64(%rip), %r13     // where we run (virtual = physical here)
    movq %r13, %rax
    shrq $KERNEL_RUNNING_ADDRESS_BITS, %rax
    jnz .Lstuck
    subq $KERNEL_LINK_ADDRESS, %r13     // the load offset
    testq $(KERNEL_ALIGNMENT - 1), %r13
    jnz .Lstuck

    // Zero-initialised data lies below the last file-backed segment, inside what the
    // loader inflated, never in its own memory: it may be written before its page
    // tables are left. RIP-relative addresses are the running ones.
    leaq __bss_start(%rip), %rdi
    leaq __bss_end(%rip), %rcx
    subq %rdi, %rcx
    shrq $3, %rcx
    xorl %eax, %eax
    rep stosq

    leaq kernel_boot_stack_top(%rip), %rsp
    leaq kernel_early_page_tables(%rip), %rdi
    movq %r13, %rsi
    movq $__kernel_link_start, %rdx
    movq $__kernel_link_end, %rcx
    call build_early_page_tables
    movq %rax, %cr3
    movabsq $.Lhigh, %rax
    jmp *%rax

.Lhigh:
    lgdt kernel_gdt_descriptor(%rip)
    movl $KERNEL_DS, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
    movl %eax, %fs
    movl %eax, %gs
    movq $kernel_boot_stack_top, %rsp
    pushq $KERNEL_CS
    leaq .Lreloaded(%rip), %rax
    pushq %rax
    lretq
.Lreloaded:
    movq %r12, %rdi
    movq %r13, %rsi
    call kernel_start
.Lstuck:
    cli
    hlt
    jmp .Lstuck
    .size kernel_entry64, . - kernel_entry64

// The kernel's descriptor table. The accessed bits are set already, so loading a
// selector never writes here: the segment bytes stay as the ELF file holds them.
    .section .data.gdt, "aw"
    .balign 16
kernel_gdt:
    .quad 0
    .quad 0x00af9b000000ffff            // KERNEL_CS: 64-bit code, ring 0
    .quad 0x00cf93000000ffff            // KERNEL_DS: flat data
kernel_gdt_end:
    .balign 16
kernel_gdt_descriptor:
    .word kernel_gdt_end - kernel_gdt - 1
    .quad kernel_gdt

    .section .bss.kernel_boot_stack, "aw", @nobits
    .balign 4096
    .skip KERNEL_BOOT_STACK_SIZE
kernel_boot_stack_top:

// Who we are, for tools that read the ELF file.
    .section .note.orvex, "a"
    .balign 4
    .long 2f - 1f                       // name size
    .long 4f - 3f                       // descriptor size
    .long 1                             // type: the kernel's identity text
1:  .asciz "Orvex"
2:  .balign 4
3:  .asciz "orvex stand-in kernel"
4:  .balign 4

    .section .note.GNU-stack, "", @progbits
