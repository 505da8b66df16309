// Small, well-formed inputs for the image assembler, built in memory: gzip members,
// stand-in kernels, setup programs, a linked loader as an ELF file, and the loader part
// those describe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boot/tools/image.h"

namespace boot::tools::testing {

using bytes = std::vector<uint8_t>;

// One gzip member as the kernel's payload step writes it (level 9, no name, MTIME 0).
bytes gzip(const bytes& data);

// A kernel ELF64 image with one loadable segment at 0x1000000 holding body.
bytes kernel_elf(const bytes& body, uint64_t paddr = 0x1000000, uint64_t offset = 0x1000);

// Adds a second loadable segment of 16 bytes of memory, filesz of them from offset in the
// file.
bytes with_second_segment(bytes kernel, uint64_t paddr, uint64_t offset, uint64_t filesz = 16);

// kernel_elf(random_bytes(100)) with a second segment of 16 bytes of memory above the
// first, filesz of them from an offset past the end of the file.
bytes kernel_with_segment_past_the_file(uint64_t filesz);

// kernel_elf(random_bytes(100)) with a second segment that lies in the zero-filled tail of
// the first: each copy is sound, but the two segments share memory.
bytes overlapping_kernel();

// kernel_elf(random_bytes(100)) with count program headers: its loadable segment, then
// notes.
bytes kernel_with_headers(uint16_t count);

// kernel_elf(random_bytes(100)) whose segment has memsz bytes of memory.
bytes kernel_with_memory(uint64_t memsz);

// Pseudo-random bytes (incompressible), zeros, or both in turn.
bytes random_bytes(size_t n, uint32_t seed = 1);

constexpr char kSetupVersionText[] = "0.1.0 (builder@host) #1 Mon Dec 21 19:39:25 UTC 2026";

// A minimal setup program: zero below the entry, a halt loop, the version text (cut
// short when the program is too small for it), the signature.
setup_program small_setup(size_t total_size = 0x400);

// The loader part: head bytes, the payload at 0x3b4, some code, with its layout values.
loader_program small_loader(const bytes& payload, uint64_t copy_offset);

// An ELF file in the shape the loader link produces, to be mutated by tests.
struct fake_elf {
    struct section {
        std::string name;
        uint32_t type;
        uint64_t flags;
        uint64_t addr;
        bytes data;         // PROGBITS contents
        uint64_t size = 0;  // NOBITS size
    };
    struct symbol {
        std::string name;
        uint64_t value;
        std::string section;  // "" undefined, "*ABS*" absolute
        uint64_t size = 0;
    };
    struct relocation {
        std::string section;
        uint64_t offset;
        uint32_t type;
        std::string symbol;
    };
    uint64_t entry = 0;
    std::vector<section> sections;
    std::vector<symbol> symbols;
    std::vector<relocation> relocations;

    symbol& sym(const std::string& name);
    section& sec(const std::string& name);
    bytes serialize() const;
};

// A loader ELF that read_loader accepts, around the given payload.
fake_elf loader_elf(const bytes& payload, uint64_t copy_offset);

// The ELF file that read_setup takes the setup program's symbols from.
fake_elf setup_elf(const setup_program& setup);

}  // namespace boot::tools::testing
