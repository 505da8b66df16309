// The two call entries of the EFI stub and the data they use.
//
// efi_call runs a service of 64-bit firmware (UEFI x64 convention). efi64_thunk runs a
// service of 32-bit firmware: it leaves long mode for the length of the call, under the
// firmware's own GDT, and comes back through its own. Both take the service address in
// rdi and its arguments in rsi, rdx, rcx, r8, r9 and one stack word, and return the
// firmware's status in rax in its 64-bit form.

#include "boot/efi/config_layout.h"

#define MSR_EFER 0xc0000080
#define EFER_LME_BIT 8
#define CR0_PG_BIT 31
#define CR4_PAE_BIT 5

// ---------------------------------------------------------------------------------------
// The configuration records. Their `call` holds the entry's link address, which is its
// distance from entry32 because the loader is linked at 0; the entry path adds the
// running address once.

    .data
    .balign 8
    .globl efi32_config_record
    .hidden efi32_config_record
efi32_config_record:
    .fill EFI_CONFIG_CALL, 1, 0
    .quad efi64_thunk
    .byte 0                             // is64
    .size efi32_config_record, . - efi32_config_record

    .balign 8
    .globl efi64_config_record
    .hidden efi64_config_record
efi64_config_record:
    .fill EFI_CONFIG_CALL, 1, 0
    .quad efi_call
    .byte 1                             // is64
    .size efi64_config_record, . - efi64_config_record

    .balign 8
    .globl efi_entry_config
    .hidden efi_entry_config
efi_entry_config:
    .quad 0

// The thunk's own GDT. Its first slot is its pseudo-descriptor: the limit is the table's
// whole size (0x30), and the base is written before each use.
    .balign 16
    .globl efi_thunk_gdt
    .hidden efi_thunk_gdt
efi_thunk_gdt:
    .word EFI_THUNK_GDT_LIMIT
    .long 0
    .word 0
    .quad 0                             // 0x08: null
    .quad 0x00af9a000000ffff            // 0x10: 64-bit code, ring 0
    .quad 0x00cf92000000ffff            // 0x18: flat 4 GiB data
    .quad 0x0080890000000000            // 0x20: available TSS, never loaded
    .quad 0                             // 0x28: its upper half
    .size efi_thunk_gdt, . - efi_thunk_gdt

// The firmware's GDTR as the 32-bit hand-over entry stores it (limit, 32-bit base); the
// last four bytes stay 0 so that it also loads as a 10-byte descriptor.
    .globl efi32_fw_gdtr
    .hidden efi32_fw_gdtr
efi32_fw_gdtr:
    .fill 10, 1, 0
    .globl efi_thunk_saved_gdtr
    .hidden efi_thunk_saved_gdtr
efi_thunk_saved_gdtr:
    .fill 10, 1, 0
    .balign 8
    .globl efi_thunk_resume
    .hidden efi_thunk_resume
efi_thunk_resume:
    .quad 0

// ---------------------------------------------------------------------------------------
// uint64_t efi_call(service, a1, a2, a3, a4, a5, a6)

    .text
    .code64
    .globl efi_call
    .hidden efi_call
    .type efi_call, @function
efi_call:
    movq    %rsp, %rax                  // the caller's stack pointer
    movq    8(%rax), %r10               // a6, the caller's one stack argument
    // Save area: caller's rsp, CR0, XMM0-XMM5, on a 16-byte boundary.
    subq    $112, %rsp
    andq    $-16, %rsp
    movq    %rax, 0(%rsp)
    movq    %cr0, %rax
    movq    %rax, 8(%rsp)
    clts                                // the firmware runs with TS clear
    movaps  %xmm0, 16(%rsp)
    movaps  %xmm1, 32(%rsp)
    movaps  %xmm2, 48(%rsp)
    movaps  %xmm3, 64(%rsp)
    movaps  %xmm4, 80(%rsp)
    movaps  %xmm5, 96(%rsp)
    // Shadow space for the four register arguments, then the fifth and sixth.
    subq    $48, %rsp
    movq    %r9, 32(%rsp)
    movq    %r10, 40(%rsp)
    movq    %rdi, %rax
    movq    %r8, %r9
    movq    %rcx, %r8
    movq    %rsi, %rcx                  // rdx already holds a2
    call    *%rax
    addq    $48, %rsp
    movaps  16(%rsp), %xmm0
    movaps  32(%rsp), %xmm1
    movaps  48(%rsp), %xmm2
    movaps  64(%rsp), %xmm3
    movaps  80(%rsp), %xmm4
    movaps  96(%rsp), %xmm5
    movq    8(%rsp), %rcx
    movq    %rcx, %cr0                  // TS as it was
    movq    0(%rsp), %rsp
    ret
    .size efi_call, . - efi_call

// ---------------------------------------------------------------------------------------
// uint64_t efi64_thunk(service, a1, a2, a3, a4, a5): 32-bit firmware. The code, data and
// stack lie below 4 GiB in the loader's identity map, so every address survives paging
// being switched off and on.

    .globl efi64_thunk
    .hidden efi64_thunk
    .type efi64_thunk, @function
efi64_thunk:
    pushq   %rbp
    pushq   %rbx
    // An 8-byte slot: efi_thunk_gdt in the low half, efi_exit32 in the high half, found
    // by efi_enter32 at 0x38 and 0x3c above its stack pointer.
    subq    $8, %rsp
    leaq    efi_thunk_gdt(%rip), %rax
    movl    %eax, 0(%rsp)
    movl    %eax, efi_thunk_gdt+2(%rip)
    leaq    efi_exit32(%rip), %rax
    movl    %eax, 4(%rsp)
    movl    %ds, %eax
    pushq   %rax
    movl    %es, %eax
    pushq   %rax
    movl    %ss, %eax
    pushq   %rax
    // The 32-bit argument list. The whole area is zeroed first, so that words beyond the
    // fifth read as 0 (efi_invoke only lets zero words go beyond five).
    subq    $32, %rsp
    xorl    %eax, %eax
    movq    %rax, 0(%rsp)
    movq    %rax, 8(%rsp)
    movq    %rax, 16(%rsp)
    movq    %rax, 24(%rsp)
    movl    %esi, 0(%rsp)
    movl    %edx, 4(%rsp)
    movl    %ecx, 8(%rsp)
    movl    %r8d, 12(%rsp)
    movl    %r9d, 16(%rsp)
    sgdt    efi_thunk_saved_gdtr(%rip)
    leaq    .Lthunk_resume(%rip), %rax
    movq    %rax, efi_thunk_resume(%rip)
    lgdt    efi32_fw_gdtr(%rip)         // the firmware's GDT from here on
    pushq   $EFI32_FW_CODE_SELECTOR
    leaq    efi_enter32(%rip), %rax
    pushq   %rax
    lretq                               // into compatibility mode at efi_enter32

.Lthunk_resume:                         // from efi_exit32, eax = the 32-bit status
    addq    $32, %rsp
    lgdt    efi_thunk_saved_gdtr(%rip)
    popq    %rcx
    movl    %ecx, %ss
    popq    %rcx
    movl    %ecx, %es
    popq    %rcx
    movl    %ecx, %ds
    movl    %eax, %edi
    call    efi_widen_status
    addq    $8, %rsp
    popq    %rbx
    popq    %rbp
    ret
    .size efi64_thunk, . - efi64_thunk

// efi_enter32: 32-bit code under the firmware's GDT. At entry the argument list is at the
// top of the stack, the three saved selectors at 0x20 and the slot at 0x38; edi holds the
// service address.
    .code32
    .globl efi_enter32
    .hidden efi_enter32
    .type efi_enter32, @function
efi_enter32:
    movl    $EFI32_FW_DATA_SELECTOR, %eax
    movl    %eax, %ds
    movl    %eax, %es
    movl    %eax, %ss
    movl    %cr3, %eax
    movl    %eax, %cr3                  // flush the TLB
    movl    %cr0, %eax
    btrl    $CR0_PG_BIT, %eax
    movl    %eax, %cr0                  // paging off: long mode is no longer active
    movl    $MSR_EFER, %ecx
    rdmsr
    btrl    $EFER_LME_BIT, %eax
    wrmsr

    call    *%edi                       // the argument list is its parameter list
    movl    %eax, %ebx                  // the status; ebx is callee-saved for the firmware
    cli

    movl    0x38(%esp), %eax            // efi_thunk_gdt
    movl    %eax, 2(%eax)
    lgdtl   (%eax)
    movl    %cr4, %eax
    btsl    $CR4_PAE_BIT, %eax
    movl    %eax, %cr4
    movl    %cr3, %eax
    movl    %eax, %cr3                  // the loader's page tables, unchanged
    movl    $MSR_EFER, %ecx
    rdmsr
    btsl    $EFER_LME_BIT, %eax
    wrmsr
    xorl    %eax, %eax
    lldt    %ax
    movl    0x3c(%esp), %eax            // efi_exit32
    pushl   $EFI_THUNK_CODE64_SELECTOR
    pushl   %eax
    movl    %cr0, %eax
    btsl    $CR0_PG_BIT, %eax
    movl    %eax, %cr0                  // long mode active again, still compatibility mode
    lret                                // into the 64-bit code segment of efi_thunk_gdt
    .size efi_enter32, . - efi_enter32

// efi_exit32: 64-bit code again; back to the thunk with the status zero-extended.
    .code64
    .globl efi_exit32
    .hidden efi_exit32
    .type efi_exit32, @function
efi_exit32:
    movl    %ebx, %eax
    jmp     *efi_thunk_resume(%rip)
    .size efi_exit32, . - efi_exit32

    .section .note.GNU-stack, "", @progbits
