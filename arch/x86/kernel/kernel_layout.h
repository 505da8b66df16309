// Addresses and selectors of the stand-in kernel, shared by its entry assembly, its
// linker script (through the preprocessor) and its C++.
#pragma once

#include "boot/layout.h"

// The kernel runs in the top 2 GiB of the address space (-mcmodel=kernel); a link-time
// physical address P is the virtual address KERNEL_VIRT_BASE + P.
#define KERNEL_VIRT_BASE 0xffffffff80000000

// Descriptor selectors of the kernel's own GDT.
#define KERNEL_CS 0x08
#define KERNEL_DS 0x10

#define KERNEL_BOOT_STACK_SIZE 0x4000

// The first 64 GiB are identity-mapped, so that the block, the command line, the initrd
// and the setup_data records are reachable wherever a boot loader put them.
#define KERNEL_IDENTITY_MAP_GIB 64

// A loader places the kernel at an offset from its link address that is a multiple of
// KERNEL_ALIGNMENT, with the kernel's entry below 2^KERNEL_RUNNING_ADDRESS_BITS.
#define KERNEL_RUNNING_ADDRESS_BITS 46
