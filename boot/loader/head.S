// The loader's head: the 32-bit entry with its long-mode switch, the 64-bit entry, the
// move of the whole loader above the output area and the start of the copy.
//
// The loader is one flat binary linked at 0, so a symbol's value is its offset from
// entry32. The head's fixed-offset code lives in .head.* sections that loader.ld places
// at the offsets of boot/layout.h; only there may an instruction use a symbol's value as
// an offset from a base register (the build tool refuses such relocations elsewhere).
// The rest is position-independent: RIP-relative, or offsets fixed up through
// loader_address_table once the copy runs.

#include "boot/layout.h"

#define EFER_MSR 0xc0000080
#define EFER_LME 8
#define MISC_ENABLE_MSR 0x1a0
#define MISC_ENABLE_XD_DISABLE_HI 2    // bit 34: bit 2 of the high word
#define CR4_PAE 0x20
#define CR0_PG_PE 0x80000001
#define EFLAGS_ID 0x200000
#define SEL_CODE64 0x10
#define SEL_DATA 0x18
#define SEL_TSS 0x20
// Every leaf-1 edx feature that 64-bit mode and the kernel need: FPU, PSE, MSR, PAE,
// CX8, CMOV, FXSR, SSE and SSE2.
#define REQUIRED_LEAF1_EDX 0x07008169
#define CPUID_EXT_LM 29
#define PTE_TABLE 0x007        // present, writable, user
#define PTE_LARGE 0x183        // present, writable, 2 MiB page, global
#define LARGE_PAGE 0x200000
#define PAGE 0x1000

// -------------------------------------------------------------------------------------
// entry32: 32-bit protected mode, paging off, esi = boot_params.

    .code32
    .section .head.entry32, "ax", @progbits
    .globl entry32
entry32:
    cld
    testb $KEEP_SEGMENTS, BP_LOADFLAGS(%esi)
    jnz 1f
    cli
    movl $SEL_DATA, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
1:
    // The only memory known to be ours is the block: the call's return address lands in
    // its scratch word and tells us where we run.
    leal (BP_SCRATCH + 4)(%esi), %esp
    call 2f
2:  popl %ebp
    subl $2b, %ebp                      // ebp = L, the running address of entry32

    leal loader_stack_top(%ebp), %esp

    call long_mode_cpu_check
    testl %eax, %eax
    jnz no_long_mode_halt

    // O = L rounded up to kernel_alignment, at least 16 MiB; D = O + loader_copy_offset.
    movl BP_KERNEL_ALIGNMENT(%esi), %eax
    decl %eax
    leal (%ebp, %eax), %ebx
    notl %eax
    andl %eax, %ebx
    cmpl $KERNEL_LINK_ADDRESS, %ebx
    jae 3f
    movl $KERNEL_LINK_ADDRESS, %ebx
3:  addl $loader_copy_offset, %ebx      // ebx = D

    leal loader_gdt(%ebp), %eax
    movl %eax, (loader_gdt + 2)(%ebp)
    lgdt loader_gdt(%ebp)

    movl %cr4, %eax
    orl $CR4_PAE, %eax
    movl %eax, %cr4

    // The identity map of the first 4 GiB goes where the copy's page-table area will be:
    // beyond what relocate_loader copies and relocated_start clears.
    leal loader_page_tables(%ebx), %edi
    movl %edi, %edx
    xorl %eax, %eax
    movl $(LOADER_PAGE_TABLE_PAGES * PAGE / 4), %ecx
    rep stosl
    movl %edx, %edi

    leal (PAGE + PTE_TABLE)(%edi), %eax
    movl %eax, (%edi)                   // level 4, entry 0 -> T+1

    leal PAGE(%edi), %edx
    leal (2 * PAGE + PTE_TABLE)(%edi), %eax
    movl $4, %ecx
4:  movl %eax, (%edx)                   // level 3, entries 0-3 -> T+2 .. T+5
    addl $PAGE, %eax
    addl $8, %edx
    decl %ecx
    jnz 4b

    leal (2 * PAGE)(%edi), %edx
    movl $PTE_LARGE, %eax
    movl $2048, %ecx
5:  movl %eax, (%edx)                   // level 2: 2048 pages of 2 MiB
    addl $LARGE_PAGE, %eax
    addl $8, %edx
    decl %ecx
    jnz 5b

    movl %edi, %cr3

    movl $EFER_MSR, %ecx
    rdmsr
    btsl $EFER_LME, %eax
    wrmsr

    xorl %eax, %eax
    lldt %ax
    movl $SEL_TSS, %eax
    ltr %ax

    // Continue at entry64, or at the EFI hand-over tail when the 32-bit hand-over entry
    // has left an image handle in its configuration record. Without an EFI stub in the
    // binary the weak record resolves to 0, which no real record can have.
    leal LOADER_ENTRY64(%ebp), %eax
    movl $efi32_config_record, %ecx
    jecxz 6f
    cmpl $0, (%ebp, %ecx)
    je 6f
    leal LOADER_EFI_HANDOVER_COMMON(%ebp), %eax
6:  pushl $SEL_CODE64
    pushl %eax

    movl $CR0_PG_PE, %eax
    movl %eax, %cr0
    lret

    .weak efi32_config_record

// -------------------------------------------------------------------------------------
// entry64: 64-bit mode, paging on, rsi = boot_params.

    .code64
    .section .head.entry64, "ax", @progbits
    .globl entry64
entry64:
    jmp relocate_loader

// -------------------------------------------------------------------------------------
// relocate_loader: 64-bit mode, running at L, rsi = boot_params. Copies the loader's
// initialised part to D and continues there.

    .section .head.relocate, "ax", @progbits
    .globl relocate_loader
relocate_loader:
    xorl %eax, %eax
    movl %eax, %ds
    movl %eax, %es
    movl %eax, %ss
    movl %eax, %fs
    movl %eax, %gs

    leaq entry32(%rip), %rdx            // L
    movl BP_KERNEL_ALIGNMENT(%rsi), %eax
    decl %eax
    addq %rax, %rdx
    notq %rax
    andq %rax, %rdx
    movl $KERNEL_LINK_ADDRESS, %eax
    cmpq %rax, %rdx
    cmovbq %rax, %rdx
    movq %rdx, %rbp                     // O
    leaq loader_copy_offset(%rbp), %rbx // D

    leaq loader_stack_top(%rbx), %rsp
    pushq $0
    popfq
    pushq %rsi

    // Backwards, eight bytes at a time: correct even when D overlaps the image from above.
    movl $loader_copy_size, %ecx
    shrl $3, %ecx
    leaq entry32(%rip), %rax
    leaq -8(%rax, %rcx, 8), %rsi
    leaq -8(%rbx, %rcx, 8), %rdi
    std
    rep movsq
    cld

    popq %rsi
    leaq relocated_start(%rbx), %rax
    jmp *%rax

// -------------------------------------------------------------------------------------
// relocated_start: in the copy at D (rbx), O in rbp, rsi = boot_params. The first code
// behind the payload.

    .section .text.relocated_start, "ax", @progbits
    .globl relocated_start
relocated_start:
    leaq loader_bss_start(%rip), %rdi
    leaq loader_bss_end(%rip), %rcx
    subq %rdi, %rcx
    shrq $3, %rcx
    xorl %eax, %eax
    rep stosq

    leaq loader_address_table(%rip), %rdx
    movl $LOADER_ADDRESS_SLOTS, %ecx
1:  addq %rbx, (%rdx)
    addq $8, %rdx
    decl %ecx
    jnz 1b

    movq %rsi, %r12                     // callee-saved: the block for the kernel
    movq %rsi, %rdi
    leaq loader_heap(%rip), %rsi
    leaq loader_payload(%rip), %rdx
    movl $loader_payload_length, %ecx
    movq %rbp, %r8
    call decompress_kernel
    movq %r12, %rsi
    jmp *%rax

// -------------------------------------------------------------------------------------
// long_mode_cpu_check: 32-bit; eax = 0 when the processor can run the loader and the
// kernel in 64-bit mode, 1 when it cannot.

    .code32
    .section .text.long_mode_cpu_check, "ax", @progbits
    .globl long_mode_cpu_check
long_mode_cpu_check:
    pushfl
    pushl %ebx
    pushl $0
    popfl

    pushfl
    popl %eax
    movl %eax, %ecx
    xorl $EFLAGS_ID, %eax
    pushl %eax
    popfl
    pushfl
    popl %eax
    cmpl %eax, %ecx
    je .Lunsuitable

    xorl %eax, %eax
    cpuid
    cmpl $1, %eax
    jb .Lunsuitable

    cmpl $0x756e6547, %ebx              // "Genu"
    jne .Lfeatures
    cmpl $0x49656e69, %edx              // "ineI"
    jne .Lfeatures
    cmpl $0x6c65746e, %ecx              // "ntel"
    jne .Lfeatures

    // Family F and model M as weighted sums of the base and extended fields; from
    // family 6 model 13 on, firmware may have hidden no-execute behind MISC_ENABLE.
    movl $1, %eax
    cpuid
    movl %eax, %ecx
    shrl $8, %ecx
    andl $0xf, %ecx
    movl %eax, %edx
    shrl $20, %edx
    andl $0xff, %edx
    shll $12, %edx
    addl %edx, %ecx                     // ecx = F
    cmpl $6, %ecx
    ja .Lxd_fixup
    jb .Lfeatures
    movl %eax, %ecx
    shrl $4, %ecx
    andl $0xf, %ecx
    shrl $16, %eax
    andl $0xf, %eax
    shll $12, %eax
    addl %eax, %ecx                     // ecx = M
    cmpl $13, %ecx
    jb .Lfeatures
.Lxd_fixup:
    movl $MISC_ENABLE_MSR, %ecx
    rdmsr
    btrl $MISC_ENABLE_XD_DISABLE_HI, %edx
    jnc .Lfeatures
    wrmsr

.Lfeatures:
    movl $1, %eax
    cpuid
    andl $REQUIRED_LEAF1_EDX, %edx
    cmpl $REQUIRED_LEAF1_EDX, %edx
    jne .Lunsuitable

    movl $0x80000000, %eax
    cpuid
    cmpl $0x80000001, %eax
    jb .Lunsuitable

    movl $0x80000001, %eax
    cpuid
    btl $CPUID_EXT_LM, %edx
    jnc .Lunsuitable

    xorl %eax, %eax
    jmp 1f
.Lunsuitable:
    movl $1, %eax
1:  popl %ebx
    popfl
    ret

    .globl no_long_mode_halt
no_long_mode_halt:
    hlt
    jmp no_long_mode_halt

// -------------------------------------------------------------------------------------
// Data.

    // The descriptor table; its null slot doubles as the pseudo-descriptor for lgdt.
    .section .data.loader_gdt, "aw", @progbits
    .balign 16
    .globl loader_gdt
loader_gdt:
    .word 0x30                          // the whole table: lgdt takes the size, not size - 1
    .long 0                             // base, written by entry32
    .word 0
    .quad 0
    .quad 0x00af9a000000ffff            // 0x10: 64-bit code
    .quad 0x00cf92000000ffff            // 0x18: flat 32-bit data
    .quad 0x0080890000000000            // 0x20: available 64-bit TSS (16 bytes)
    .quad 0

    // The loader's absolute addresses, stored as offsets from entry32 and moved by D
    // once in the copy. Three leading slots stay 0 in the image.
    .section .loader_address_table, "aw", @progbits
    .balign 8
    .globl loader_address_table
loader_address_table:
    .quad 0, 0, 0
    .quad early_serial_port
    .quad loader_boot_params
    .quad heap_end
    .quad heap_start

    .section .bss.loader_heap, "aw", @nobits
    .balign 64
    .globl loader_heap
loader_heap:
    .skip LOADER_HEAP_SIZE

    .section .bss.loader_stack, "aw", @nobits
    .balign 64
    .globl loader_stack
loader_stack:
    .skip LOADER_STACK_SIZE
    .globl loader_stack_top
loader_stack_top:

    .section .page_tables, "aw", @nobits
    .balign PAGE
    .globl loader_page_tables
loader_page_tables:
    .skip LOADER_PAGE_TABLE_PAGES * PAGE

    .section .note.GNU-stack, "", @progbits
