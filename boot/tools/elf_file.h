// The build tools' one ELF reader: sections, symbols, relocation records (ELF64) and
// program headers (ELF64), for the linked loader, the kernel and the inflated payload;
// ELF32 files (the setup program) give their entry, sections and symbols. Every offset is
// bounds-checked; anything malformed is an image_error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "boot/loader/elf.h"
#include "boot/tools/support.h"

namespace boot::tools {

enum : uint32_t {
    kShtProgbits = 1,
    kShtSymtab = 2,
    kShtRela = 4,
    kShtNobits = 8,
    kShfWrite = 1,
    kShfAlloc = 2,
    kShnUndef = 0,
    kShnAbs = 0xfff1,
};

// x86-64 relocation types that the loader check tells apart.
enum : uint32_t {
    kRNone = 0,
    kR64 = 1,
    kRPc32 = 2,
    kRPlt32 = 4,
    kR32 = 10,
    kR32S = 11,
    kRPc64 = 24,
};

struct elf_section {
    std::string name;
    uint32_t type;
    uint64_t flags;
    uint64_t addr;
    uint64_t offset;
    uint64_t size;
    uint32_t info;
};

struct elf_symbol {
    std::string name;
    uint64_t value;
    uint64_t size;
    uint16_t shndx;
};

struct elf_relocation {
    uint64_t offset;  // address of the patched field
    uint32_t type;
    uint32_t symbol;  // index into symbols()
};

class elf_file {
  public:
    // what: a name for messages ("the loader", "the setup program").
    elf_file(std::span<const uint8_t> bytes, std::string what);

    uint64_t entry() const { return entry_; }
    uint16_t object_type() const { return type_; }  // e_type: 1 relocatable, 2 executable
    bool is_64bit() const { return is64_; }         // ELF64 (else ELF32)
    std::span<const uint8_t> bytes() const { return bytes_; }
    uint64_t file_size() const { return bytes_.size(); }
    const std::vector<elf_section>& sections() const { return sections_; }  // none is fine
    const std::vector<elf_symbol>& symbols() const { return symbols_; }
    // The program headers as the loader reads them, in table order; every PT_LOAD's file
    // bytes lie inside the file (one without file bytes may have any offset).
    const std::vector<elf64_phdr>& segments() const { return segments_; }

    const elf_symbol* find_symbol(const std::string& name) const;
    // The symbol's value; refuses when it is missing.
    uint64_t symbol_value(const std::string& name) const;
    // The relocations applied to the allocated section with index target.
    std::vector<elf_relocation> relocations_for(size_t target) const;
    // The bytes of a section in the file (empty for NOBITS).
    std::span<const uint8_t> section_bytes(const elf_section& s) const;

    const std::string& what() const { return what_; }

  private:
    std::span<const uint8_t> bytes_;
    std::string what_;
    uint64_t entry_ = 0;
    uint16_t type_ = 0;
    bool is64_ = false;
    std::vector<elf_section> sections_;
    std::vector<elf_symbol> symbols_;
    std::vector<elf64_phdr> segments_;
};

// The usual CRC-32 over the file bytes of every PT_LOAD, in program-header order: the sum
// that the stand-in kernel reports as "segments crc32".
uint32_t load_segments_crc32(const elf_file& elf);

}  // namespace boot::tools
