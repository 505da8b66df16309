// The PE/COFF records of the image's first sector (Microsoft PE and COFF specification,
// PE32+ for x86-64), declared once with their offsets checked.
#pragma once

#include "boot/base.h"

namespace boot::tools {

// The four-byte PE signature stands before this record and is not part of it. The section headers
// are found by adding size_of_optional_header to the end of this record, so that field must match
// the optional header really written.
struct BOOT_PACKED coff_file_header {
    uint16_t machine;
    uint16_t number_of_sections;
    uint32_t time_date_stamp;
    uint32_t pointer_to_symbol_table;
    uint32_t number_of_symbols;
    uint16_t size_of_optional_header;
    uint16_t characteristics;
};
BOOT_ASSERT_SIZE(coff_file_header, 20);

// The address is relative to the image base, not a file offset; a directory that is not present
// has both fields zero.
struct BOOT_PACKED pe_data_directory {
    uint32_t virtual_address;
    uint32_t size;
};

// Sets the length of the optional header as well: 0x70 fixed bytes and 6 entries of 8 bytes make
// 0xa0. Changing it breaks the size assertion below until that is changed too.
constexpr unsigned kPeDataDirectories = 6;  // export to base relocation

struct BOOT_PACKED pe32plus_optional_header {
    uint16_t magic;
    uint8_t major_linker_version;
    uint8_t minor_linker_version;
    uint32_t size_of_code;
    uint32_t size_of_initialized_data;
    uint32_t size_of_uninitialized_data;
    uint32_t address_of_entry_point;
    uint32_t base_of_code;
    uint64_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint16_t major_operating_system_version;
    uint16_t minor_operating_system_version;
    uint16_t major_image_version;
    uint16_t minor_image_version;
    uint16_t major_subsystem_version;
    uint16_t minor_subsystem_version;
    uint32_t win32_version_value;
    uint32_t size_of_image;
    uint32_t size_of_headers;
    uint32_t checksum;
    uint16_t subsystem;
    uint16_t dll_characteristics;
    uint64_t size_of_stack_reserve;
    uint64_t size_of_stack_commit;
    uint64_t size_of_heap_reserve;
    uint64_t size_of_heap_commit;
    uint32_t loader_flags;
    // Must equal the number of directories that follow, kPeDataDirectories for this layout,
    // because readers use it to bound the array.
    uint32_t number_of_rva_and_sizes;
    pe_data_directory data_directories[kPeDataDirectories];
};
BOOT_ASSERT_SIZE(pe32plus_optional_header, 0xa0);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, size_of_code, 0x04);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, address_of_entry_point, 0x10);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, image_base, 0x18);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, section_alignment, 0x20);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, size_of_image, 0x38);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, subsystem, 0x44);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, size_of_stack_reserve, 0x48);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, number_of_rva_and_sizes, 0x6c);
BOOT_ASSERT_OFFSET(pe32plus_optional_header, data_directories, 0x70);

struct BOOT_PACKED pe_section_header {
    // Padded with NULs when shorter than eight bytes; a name of exactly eight has no terminator,
    // so it cannot be read as a C string.
    char name[8];
    // Size in memory, while size_of_raw_data is the size in the file; memory beyond the raw data
    // is zero-filled.
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t size_of_raw_data;
    uint32_t pointer_to_raw_data;
    uint32_t pointer_to_relocations;
    uint32_t pointer_to_linenumbers;
    uint16_t number_of_relocations;
    uint16_t number_of_linenumbers;
    uint32_t characteristics;
};
BOOT_ASSERT_SIZE(pe_section_header, 40);
BOOT_ASSERT_OFFSET(pe_section_header, characteristics, 36);

// A base-relocation block header; 16-bit entries (type << 12 | offset) follow.
struct BOOT_PACKED pe_base_relocation_block {
    uint32_t page_rva;
    // Counts this header as well as the entries: two 16-bit entries give 8 + 2 * 2 = 12.
    uint32_t block_size;
};
BOOT_ASSERT_SIZE(pe_base_relocation_block, 8);

enum : uint32_t {
    kPeMachineX8664 = 0x8664,
    kPe32PlusMagic = 0x020b,
    kPeSubsystemEfiApplication = 10,
    // executable image, line numbers stripped, debug information stripped
    kCoffCharacteristics = 0x0206,
    // The flags add up by bits: 0x20 code, 0x00500000 alignment, 0x20000000 execute and 0x40000000
    // read. Write is 0x80000000, which only kSectionBss has among these three.
    kSectionCode = 0x60500020,   // code, 16-byte alignment, execute, read
    kSectionReloc = 0x42100040,  // initialised data, 1-byte alignment, discardable, read
    kSectionBss = 0xc8000080,    // uninitialised data, not paged, read, write
};

}  // namespace boot::tools
