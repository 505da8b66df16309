// Reading the kernel's ELF64 file on the host: its loadable segments, the sum that the
// kernel reports over them, and the rule by which the loader can place them. (The image
// step's reader, elf_file.h, reads sections and relocations of the loader instead.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boot::tools {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtNote = 4;

struct kernel_segment {
    uint32_t type;
    uint32_t flags;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t paddr;
    uint64_t filesz;
    uint64_t memsz;
};

struct kernel_file {
    uint64_t entry;
    std::vector<kernel_segment> segments;  // in program-header order
};

std::vector<uint8_t> read_file(const std::string& path);

// Throws std::runtime_error for anything that is not a little-endian x86-64 ELF64
// executable whose program headers and loadable bytes lie inside the file.
kernel_file parse_elf64(const std::vector<uint8_t>& file);

// The usual CRC-32 over the file bytes of every PT_LOAD, in program-header order.
uint32_t segments_crc32(const std::vector<uint8_t>& file, const kernel_file& elf);

// Empty when the loader's forward copy places every PT_LOAD intact: each destination
// (paddr - link_address) at or below its source (offset) and clear of the source of
// every later PT_LOAD. Otherwise says which segment breaks the rule.
std::string forward_copy_fault(const kernel_file& elf, uint64_t link_address);

}  // namespace boot::tools
