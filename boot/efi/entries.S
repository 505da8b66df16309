// The EFI stub's entries. The loader's head reserves their fixed offsets (.head.*
// sections that loader.ld places); each one is a short trampoline into the C++ of the
// stub and ends, like every road, at relocate_loader with rsi = the block, or halts.
//
// The loader is linked at 0, so a symbol's value is its distance from entry32; the 32-bit
// code adds its running address to such values, the 64-bit code is RIP-relative.

#include "boot/layout.h"
#include "boot/efi/config_layout.h"

#define CR0_PG_BIT 31

// -------------------------------------------------------------------------------------
// efi_handover32: 32-bit protected mode, paging off, on the boot loader's stack:
// return address, image handle, system table, block.

    .code32
    .section .head.efi_handover32, "ax", @progbits
    .globl efi_handover32
efi_handover32:
    popl %ecx                           // the return address: this entry never returns
    popl %eax                           // image handle
    popl %edx                           // system table
    popl %esi                           // the block
    // The block's scratch word is the one-word stack for learning where we run.
    leal (BP_SCRATCH + 4)(%esi), %esp
    call 1f
1:  popl %ebp
    subl $1b, %ebp                      // ebp = the running address of entry32
    movl %eax, (efi32_config_record + EFI_CONFIG_IMAGE_HANDLE)(%ebp)
    movl %edx, (efi32_config_record + EFI_CONFIG_SYSTEM_TABLE)(%ebp)
    // Every 32-bit firmware call runs under the firmware's own descriptor table.
    sgdtl efi32_fw_gdtr(%ebp)
    leal efi32_config_record(%ebp), %eax
    movl %eax, efi_entry_config(%ebp)
    // 32-bit firmware may run with paging on (OVMF does, for its NX protection);
    // entry32 builds its own tables and needs it off. UEFI maps memory one to one, so
    // the next instruction is the same with or without paging.
    movl %cr0, %eax
    btrl $CR0_PG_BIT, %eax
    movl %eax, %cr0
    // entry32 switches to long mode and, seeing the image handle, goes on at
    // efi_handover_common.
    jmp *%ebp

// -------------------------------------------------------------------------------------
// pe_entry: 64-bit, the firmware's page tables, UEFI x64 convention: rcx = image handle,
// rdx = system table.

    .code64
    .section .head.pe_entry, "ax", @progbits
    .globl pe_entry
pe_entry:
    jmp efi_pe_start

// -------------------------------------------------------------------------------------
// efi_handover_common: 64-bit, rsi = the block, efi_entry_config set by the entry.

    .section .head.efi_handover_common, "ax", @progbits
    .globl efi_handover_common
efi_handover_common:
    leaq entry32(%rip), %rax
    movq efi_entry_config(%rip), %rdi
    addq %rax, EFI_CONFIG_CALL(%rdi)    // the call entry's distance becomes its address
    movq %rax, %rdx                     // the image: where entry32 runs, in all 64 bits
efi_handover_main:                      // rdi = the record, rsi = the block, rdx = the image
    andq $-16, %rsp                     // the C++ side wants an aligned stack
    call efi_main
    testq %rax, %rax
    jz efi_stub_halt
    movq %rax, %rsi
    movl BP_CODE32_START(%rsi), %eax    // the image, moved or not
    addq $LOADER_RELOCATE, %rax
    jmp *%rax

// -------------------------------------------------------------------------------------
// efi_handover64: 64-bit, rdi = image handle, rsi = system table, rdx = the block.

    .section .head.efi_handover64, "ax", @progbits
    .globl efi_handover64
efi_handover64:
    jmp efi_handover64_start

// -------------------------------------------------------------------------------------
// The entries' bodies, anywhere in the loader's code.

    .text
efi_pe_start:
    movq %rcx, (efi64_config_record + EFI_CONFIG_IMAGE_HANDLE)(%rip)
    movq %rdx, (efi64_config_record + EFI_CONFIG_SYSTEM_TABLE)(%rip)
    leaq efi64_config_record(%rip), %rdi
    movq %rdi, efi_entry_config(%rip)
    leaq entry32(%rip), %rax
    addq %rax, EFI_CONFIG_CALL(%rdi)
    andq $-16, %rsp
    call efi_make_boot_params
    testq %rax, %rax
    jz efi_stub_halt
    movq %rax, %rsi
    // The loader's running start: code32_start holds its low half, efi_main gets all of
    // it, for firmware may have loaded the image above 4 GiB.
    leaq entry32(%rip), %rdx
    movl %edx, BP_CODE32_START(%rsi)
    leaq efi64_config_record(%rip), %rdi
    jmp efi_handover_main

efi_handover64_start:
    movq %rdi, (efi64_config_record + EFI_CONFIG_IMAGE_HANDLE)(%rip)
    movq %rsi, (efi64_config_record + EFI_CONFIG_SYSTEM_TABLE)(%rip)
    leaq efi64_config_record(%rip), %rax
    movq %rax, efi_entry_config(%rip)
    movq %rdx, %rsi
    jmp efi_handover_common

efi_stub_halt:
    hlt
    jmp efi_stub_halt

    .section .note.GNU-stack, "", @progbits
