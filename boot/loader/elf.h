// The parts of an ELF64 executable (System V ABI, ELF-64 object file format) that the
// loader reads to place the kernel; the build tools' ELF reader gives the same records.
// Packed: the records are read wherever they lie.
#pragma once

#include "boot/base.h"

namespace boot {

struct BOOT_PACKED elf64_header {
    uint8_t e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint64_t e_entry;
    uint64_t e_phoff;
    uint64_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};
BOOT_ASSERT_SIZE(elf64_header, 64);
BOOT_ASSERT_OFFSET(elf64_header, e_phoff, 0x20);
BOOT_ASSERT_OFFSET(elf64_header, e_phnum, 0x38);

struct BOOT_PACKED elf64_phdr {
    uint32_t p_type;
    uint32_t p_flags;
    uint64_t p_offset;
    uint64_t p_vaddr;
    uint64_t p_paddr;
    uint64_t p_filesz;
    uint64_t p_memsz;
    uint64_t p_align;
};
BOOT_ASSERT_SIZE(elf64_phdr, 56);
BOOT_ASSERT_OFFSET(elf64_phdr, p_offset, 0x08);
BOOT_ASSERT_OFFSET(elf64_phdr, p_paddr, 0x18);
BOOT_ASSERT_OFFSET(elf64_phdr, p_filesz, 0x20);

constexpr uint32_t PT_LOAD = 1;

}  // namespace boot
