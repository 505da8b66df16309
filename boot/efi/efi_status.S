// Widening of a 32-bit firmware status to the 64-bit form that every caller tests:
// the top four bits (the error bit among them) move from bits 28-31 to bits 60-63.
// Plain register arithmetic, so the host tests run these very instructions.

    .text
    .globl efi_widen_status
    .hidden efi_widen_status
    .type efi_widen_status, @function
// uint64_t efi_widen_status(uint32_t status): edi in, rax out.
efi_widen_status:
    movl    %edi, %eax              // only the low 32 bits of the answer count
    testl   %eax, %eax
    jz      1f
    movl    %eax, %edx
    andl    $0xf0000000, %edx
    shlq    $32, %rdx
    andl    $0x0fffffff, %eax
    orq     %rdx, %rax
1:  ret
    .size efi_widen_status, . - efi_widen_status

    .section .note.GNU-stack, "", @progbits
