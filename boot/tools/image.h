// Assembly of the boot image file from the setup program, the linked loader (with the
// payload inside) and the kernel version text; every relation of the layout is checked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "boot/tools/elf_file.h"

namespace boot::tools {

// The setup program as a flat binary linked at offset 0 of the setup segment.
struct setup_program {
    std::string what = "setup program";  // names it in messages
    std::vector<uint8_t> bytes;
    uint64_t entry = 0;             // must be the setup entry offset
    uint64_t version_offset = 0;    // kernel_version_text, NUL-terminated in the data
    uint64_t version_capacity = 0;  // its size, NUL included
    uint64_t image_end = 0x4980;    // _end: the end of the zero-filled data, stored as
                                    // heap_end_ptr (the heap begins there)
};

// The loader's initialised part and the symbols the image's header is derived from.
struct loader_program {
    std::string what = "loader";  // names it in messages
    std::vector<uint8_t> bytes;   // from entry32 to loader_data_end
    uint64_t payload_offset = 0;
    uint64_t payload_length = 0;
    uint64_t code_start = 0;   // relocated_start
    uint64_t copy_offset = 0;  // loader_copy_offset
    uint64_t bss_start = 0;    // end of what relocate_loader copies
    uint64_t extent = 0;       // entry32 to the end of the page tables
};

// Reads the linked loader and refuses what the head cannot run: an entry at the wrong
// offset, an unknown section, an absolute address outside the head and address table.
loader_program read_loader(const elf_file& elf);

// Reads the setup program's flat binary with the symbols of its ELF file.
setup_program read_setup(std::vector<uint8_t> flat, const elf_file& elf);

struct image_summary {
    uint32_t setup_sects = 0;
    uint32_t init_size = 0;
    uint64_t file_size = 0;
    uint64_t overhead = 0;  // file size minus payload_length
    uint64_t minimum_copy_offset = 0;
};

struct built_image {
    std::vector<uint8_t> file;
    image_summary summary;
};

built_image assemble_image(const setup_program& setup, const loader_program& loader);

// True for "<a.b.c> (<user>@<host>) #<tag> <Www Mmm d hh:mm:ss ZONE yyyy>" in 7-bit text.
bool kernel_version_in_form(const std::string& text);

// The CRC-32 register preset to all ones, over bytes, without the final inversion.
uint32_t crc32_register(std::span<const uint8_t> bytes);

}  // namespace boot::tools
