// The records of the Multiboot 0.6.96 hand-over that the test loader reads: the
// information block whose address arrives in EBX, its module list and memory map.
#pragma once

#include "boot/base.h"

namespace testloader {

constexpr uint32_t MULTIBOOT_HEADER_MAGIC = 0x1badb002;
constexpr uint32_t MULTIBOOT_BOOTLOADER_MAGIC = 0x2badb002;  // in EAX at entry

enum : uint32_t {
    MULTIBOOT_INFO_CMDLINE = 1u << 2,
    MULTIBOOT_INFO_MODS = 1u << 3,
    MULTIBOOT_INFO_MMAP = 1u << 6,
};

struct BOOT_PACKED multiboot_info {
    uint32_t flags;
    uint32_t mem_lower;
    uint32_t mem_upper;
    uint32_t boot_device;
    uint32_t cmdline;
    uint32_t mods_count;
    uint32_t mods_addr;
    uint32_t syms[4];
    uint32_t mmap_length;
    uint32_t mmap_addr;
};
BOOT_ASSERT_OFFSET(multiboot_info, cmdline, 16);
BOOT_ASSERT_OFFSET(multiboot_info, mods_count, 20);
BOOT_ASSERT_OFFSET(multiboot_info, mods_addr, 24);
BOOT_ASSERT_OFFSET(multiboot_info, mmap_length, 44);
BOOT_ASSERT_OFFSET(multiboot_info, mmap_addr, 48);

struct BOOT_PACKED multiboot_module {
    uint32_t mod_start;
    uint32_t mod_end;  // first byte after the module
    uint32_t string;
    uint32_t reserved;
};
BOOT_ASSERT_SIZE(multiboot_module, 16);

// One memory-map entry; `size` counts the bytes after itself, so the next entry lies
// size + 4 bytes further on.
struct BOOT_PACKED multiboot_mmap_entry {
    uint32_t size;
    uint64_t addr;
    uint64_t len;
    uint32_t type;
};
BOOT_ASSERT_SIZE(multiboot_mmap_entry, 24);
BOOT_ASSERT_OFFSET(multiboot_mmap_entry, addr, 4);
BOOT_ASSERT_OFFSET(multiboot_mmap_entry, type, 20);

}  // namespace testloader
