// The test loader's entry and its two ways into the boot image's loader.
//
// A multiboot loader jumps to testloader_entry in flat 32-bit protected mode, paging
// off, interrupts off, EAX = the multiboot magic, EBX = the information block. The
// descriptor table it leaves may be anywhere, so the first thing done is to load ours.

#define MULTIBOOT_MAGIC 0x1badb002
#define MULTIBOOT_FLAGS 0x00000003  /* modules page-aligned, memory information */

#define CODE32 0x10
#define DATA 0x18
#define CODE64 0x20
#define OTHER_DATA 0x28

    .section .multiboot, "a"
    .balign 4
    .long MULTIBOOT_MAGIC
    .long MULTIBOOT_FLAGS
    .long -(MULTIBOOT_MAGIC + MULTIBOOT_FLAGS)

    .data
    .balign 16
    .globl testloader_gdt
testloader_gdt:
    .quad 0
    .quad 0
    .quad 0x00cf9a000000ffff  /* 0x10: flat 32-bit code */
    .quad 0x00cf92000000ffff  /* 0x18: flat data, where the loader expects it */
    .quad 0x00af9a000000ffff  /* 0x20: 64-bit code */
    .quad 0x00cf92000000ffff  /* 0x28: flat data again, for KEEP_SEGMENTS */
gdt_end:
gdt_pointer:
    .word gdt_end - testloader_gdt - 1
    .long testloader_gdt

    .bss
    .balign 16
stack:
    .skip 16384
stack_top:

    .text
    .code32
    .globl testloader_entry
testloader_entry:
    cli
    cld
    lgdt gdt_pointer
    ljmp $CODE32, $1f
1:  movl $DATA, %ecx
    movw %cx, %ds
    movw %cx, %es
    movw %cx, %fs
    movw %cx, %gs
    movw %cx, %ss
    movl $stack_top, %esp
    // Clear .bss; EAX and EBX still hold the hand-over.
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    movl %eax, %edx
    xorl %eax, %eax
    rep stosb
    pushl %ebx
    pushl %edx
    call testloader_main
2:  hlt
    jmp 2b

// enter_entry32(target, block, data_selector): ESI = block, the data selector in every
// data segment register, then on to the loader's 32-bit entry. Interrupts stay off.
    .globl enter_entry32
enter_entry32:
    movl 4(%esp), %eax
    movl 8(%esp), %esi
    movl 12(%esp), %ecx
    movw %cx, %ds
    movw %cx, %es
    movw %cx, %fs
    movw %cx, %gs
    movw %cx, %ss
    jmp *%eax

// enter_entry64(target, block, page_tables): long mode with the given identity map,
// then RSI = block and on to the loader's 64-bit entry.
    .globl enter_entry64
enter_entry64:
    movl 4(%esp), %edi
    movl 8(%esp), %esi
    movl 12(%esp), %eax
    movl %eax, %cr3
    movl %cr4, %eax
    orl $0x20, %eax           /* PAE */
    movl %eax, %cr4
    movl $0xc0000080, %ecx    /* EFER */
    rdmsr
    orl $0x100, %eax          /* LME */
    wrmsr
    movl %cr0, %eax
    orl $0x80000001, %eax     /* PG, PE */
    movl %eax, %cr0
    ljmp $CODE64, $3f
    .code64
3:  movl %esi, %esi           /* the upper halves are undefined after the switch */
    movl %edi, %edi
    jmp *%rdi
