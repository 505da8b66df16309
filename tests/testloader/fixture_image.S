// A stand-in boot image for the test loader's own tests: a first sector and a setup
// header like the real image's, setup sectors that are never to run, and a
// protected-mode part whose 32-bit and 64-bit entries print on COM1 what they were
// handed (their address, the block, its command line and initrd, the processor state),
// then halt. The QEMU tests compare that with what the test loader was asked to do.
//
// Assembled to a flat file; the protected-mode part is position-independent.
#include "boot/layout.h"

#define SETUP_SECTS 3
#define PART_OFFSET ((SETUP_SECTS + 1) * 512)
#define INIT_SIZE 0x100000
#define COM1 0x3f8
#define BP_RAMDISK_IMAGE 0x218
#define BP_RAMDISK_SIZE 0x21c

    .text
image_start:
    // The first sector: bytes that differ from offset to offset, so that a block built
    // from the wrong stretch of the file shows it.
    .set i, 0
    .rept BP_SENTINEL
    .byte (i * 7 + 1) & 0xff
    .set i, i + 1
    .endr
    .byte 0xff, 0xff                  // the sentinel and the byte after it

    // The setup header, 0x1f1-0x267.
    .byte SETUP_SECTS                 // setup_sects
    .word 1                           // root_flags
    .long (image_end - part_start + 15) / 16  // syssize
    .word 0, 0xffff, 0                // ram_size, vid_mode, root_dev
    .word 0xaa55                      // boot_flag
    .byte 0xeb, SETUP_ENTRY_OFFSET - 0x202  // jump
    .ascii "HdrS"
    .word 0x020d                      // version
    .long 0                           // realmode_swtch
    .word 0x1000, 0                   // start_sys_seg, kernel_version
    .byte 0, LOADED_HIGH              // type_of_loader, loadflags
    .word 0x8000                      // setup_move_size
    .long 0x100000                    // code32_start
    .long 0, 0, 0                     // ramdisk_image, ramdisk_size, bootsect_kludge
    .word 0                           // heap_end_ptr
    .byte 0, 0                        // ext_loader_ver, ext_loader_type
    .long 0                           // cmd_line_ptr
    .long 0x7fffffff                  // initrd_addr_max
    .long KERNEL_ALIGNMENT            // kernel_alignment
    .byte 1, 21                       // relocatable_kernel, min_alignment
    .word XLF_KERNEL_64 | XLF_CAN_BE_LOADED_ABOVE_4G  // xloadflags
    .long 0x7ff                       // cmdline_size
    .long 0                           // hardware_subarch
    .quad 0                           // hardware_subarch_data
    .long 0, 0                        // payload_offset, payload_length
    .quad 0                           // setup_data
    .quad KERNEL_LINK_ADDRESS         // pref_address
    .long INIT_SIZE                   // init_size
    .long 0                           // handover_offset
header_end:
    .if header_end - image_start - SETUP_ENTRY_OFFSET
    .error "the setup header must end at the setup entry"
    .endif

    // Setup sectors: int3 everywhere, so that entering them or copying the
    // protected-mode part from the wrong offset fails at once.
    .fill PART_OFFSET - SETUP_ENTRY_OFFSET, 1, 0xcc

// Output routines, assembled once for each mode. They touch EAX, EBX, ECX, EDX and EDI
// only (no pushes, so the text is valid in both modes); strings are found from EBP,
// which holds the running address of part_start.
.macro OUTPUT_ROUTINES m
putc\m:                               // AL
    movw $COM1, %dx
    outb %al, %dx
    ret
puts\m:                               // EDI: zero-terminated
1:  movb (%edi), %al
    testb %al, %al
    jz 2f
    call putc\m
    addl $1, %edi
    jmp 1b
2:  ret
hexdigit\m:                           // AL: 0-15
    cmpb $10, %al
    jb 1f
    addb $('a' - '0' - 10), %al
1:  addb $'0', %al
    jmp putc\m
hex32\m:                              // EAX
    movl %eax, %ebx
    movl $8, %ecx
1:  roll $4, %ebx
    movl %ebx, %eax
    andl $0xf, %eax
    call hexdigit\m
    subl $1, %ecx
    jnz 1b
    ret
hexbytes\m:                           // EDI: bytes, ECX: count
1:  testl %ecx, %ecx
    jz 2f
    movzbl (%edi), %ebx
    movl %ebx, %eax
    shrl $4, %eax
    call hexdigit\m
    movl %ebx, %eax
    andl $0xf, %eax
    call hexdigit\m
    addl $1, %edi
    subl $1, %ecx
    jmp 1b
2:  ret
.endm

// Prints text at a label of the part, in either mode.
.macro SAY m, label
    leal (\label - part_start)(%ebp), %edi
    call puts\m
.endm

// The block's facts, the same in both modes: ESI = the block.
.macro BLOCK_FACTS m
    SAY \m, s_block
    movl %esi, %edi
    movl $BP_SIZE, %ecx
    call hexbytes\m
    movl BP_CMD_LINE_PTR(%esi), %edi
    testl %edi, %edi
    jz 1f
    SAY \m, s_cmdline
    movl BP_CMD_LINE_PTR(%esi), %edi
    call puts\m
    SAY \m, s_quote
1:  movl BP_RAMDISK_SIZE(%esi), %ecx
    testl %ecx, %ecx
    jz 2f
    SAY \m, s_initrd
    movl BP_RAMDISK_SIZE(%esi), %ecx
    cmpl $64, %ecx
    jbe 3f
    movl $64, %ecx
3:  movl BP_RAMDISK_IMAGE(%esi), %edi
    call hexbytes\m
2:
.endm

part_start:
    .code32
entry32:
    jmp entry32_body
    .fill LOADER_ENTRY64 - (. - part_start), 1, 0xcc
    .code64
entry64:
    jmp entry64_body

    .code32
entry32_body:
    cld
    movl %ds, %eax                    // before anything can change them
    movl %ss, %edx
    // The loader's own way to learn where it runs: a call with the stack in the block.
    leal BP_SCRATCH + 4(%esi), %esp
    call 1f
1:  popl %ebp
    subl $(1b - part_start), %ebp
    leal (stack_top - part_start)(%ebp), %esp
    pushl %edx
    pushl %eax
    pushfl
    SAY 32, s_entry32
    movl %ebp, %eax
    call hex3232
    SAY 32, s_esi
    movl %esi, %eax
    call hex3232
    SAY 32, s_cs
    movl %cs, %eax
    call hex3232
    SAY 32, s_ds
    movl 4(%esp), %eax
    call hex3232
    SAY 32, s_ss
    movl 8(%esp), %eax
    call hex3232
    SAY 32, s_eflags
    movl (%esp), %eax
    call hex3232
    SAY 32, s_cr0
    movl %cr0, %eax
    call hex3232
    SAY 32, s_newline
    BLOCK_FACTS 32
    SAY 32, s_halted
    cli
4:  hlt
    jmp 4b

    .code64
entry64_body:
    cld
    leaq part_start(%rip), %rbp
    leaq stack_top(%rip), %rsp
    SAY 64, s_entry64
    movq %rbp, %rax
    shrq $32, %rax
    call hex3264
    movl %ebp, %eax
    call hex3264
    SAY 64, s_rsi
    movq %rsi, %rax
    shrq $32, %rax
    call hex3264
    movl %esi, %eax
    call hex3264
    SAY 64, s_cr0
    movq %cr0, %rax
    call hex3264
    SAY 64, s_cr3
    movq %cr3, %rax
    call hex3264
    SAY 64, s_cr4
    movq %cr4, %rax
    call hex3264
    SAY 64, s_efer
    movl $0xc0000080, %ecx
    rdmsr
    call hex3264
    SAY 64, s_newline
    BLOCK_FACTS 64
    // The top of the first 4 GiB must be mapped: the reset vector's bytes.
    SAY 64, s_top
    movl $0xfffffff0, %edi
    movl $16, %ecx
    call hexbytes64
    SAY 64, s_halted
    cli
4:  hlt
    jmp 4b

    OUTPUT_ROUTINES 64
    .code32
    OUTPUT_ROUTINES 32

s_entry32:  .asciz "fixture: entry32 at "
s_entry64:  .asciz "fixture: entry64 at "
s_esi:      .asciz " esi "
s_rsi:      .asciz " rsi "
s_cs:       .asciz " cs "
s_ds:       .asciz " ds "
s_ss:       .asciz " ss "
s_eflags:   .asciz " eflags "
s_cr0:      .asciz " cr0 "
s_cr3:      .asciz " cr3 "
s_cr4:      .asciz " cr4 "
s_efer:     .asciz " efer "
s_newline:  .asciz "\r\n"
s_block:    .asciz "fixture: block "
s_cmdline:  .asciz "\r\nfixture: cmdline \""
s_quote:    .asciz "\""
s_initrd:   .asciz "\r\nfixture: initrd "
s_top:      .asciz "\r\nfixture: top "
s_halted:   .asciz "\r\nfixture: halted\r\n"

    .balign 16
    .fill 1024, 1, 0
stack_top:
image_end:
