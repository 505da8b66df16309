// The test loader's decisions, kept apart from the machine so that the host tests run
// them: its options, the image's header facts, the memory the image claims, the
// boot-parameter block it builds and the identity map for the 64-bit entry.
//
// Physical addresses are 32-bit (the test loader runs with paging off and hands over
// nothing above 4 GiB); memory is reached through the pointers the caller passes.
#pragma once

#include "boot/boot_params.h"

namespace testloader {

enum class entry_kind : uint8_t { entry32, entry64 };

struct options {
    uint32_t load = 0x100000;  // where the protected-mode part goes (code32_start)
    entry_kind entry = entry_kind::entry32;
    bool sentinel = false;                 // build the block from the image's first 0x268 bytes
    bool keep_segments = false;            // set KEEP_SEGMENTS and enter with other flat selectors
    bool kaslr_flag = false;               // hand over a block with KASLR_FLAG set
    uint32_t align = 0;                    // kernel_alignment for the block; 0 keeps the image's
    const char* kernel_cmdline = nullptr;  // the text after "--", null when absent
};

// Parses the multiboot command line "FILE [load=HEX] [entry=32|64] [sentinel]
// [keep-segments] [kaslr] [align=HEX] [-- KERNEL COMMAND LINE]". The first word is the
// test loader's own file name, which boot loaders put there. Returns null, or an error
// text; *bad then points at the offending word.
const char* parse_options(const char* line, options* out, const char** bad);

// What the header of the image file says about its layout.
struct image_facts {
    uint32_t part_offset;  // the protected-mode part: (setup_sects + 1) * 512
    uint32_t part_size;
    uint32_t init_size;
    uint32_t kernel_alignment;
    uint32_t cmdline_size;
    uint16_t xloadflags;
};
const char* inspect_image(const uint8_t* image, uint32_t size, image_facts* out);

// The loader's rule: the load address rounded up to the alignment, at least 16 MiB.
uint64_t output_address(uint32_t load, uint32_t align);

struct range {
    uint64_t start, end;  // [start, end)
    const char* what;
};

// From the load address up to output + init_size: what the image may overwrite.
range claimed_range(const options& opt, const image_facts& facts);

// The claimed range must lie in one usable E820 entry and meet none of the busy ranges
// (the test loader, its modules). Returns null or an error; *clash names a busy range.
const char* check_claimed(const range& claimed, const boot::e820_entry* map, uint32_t count,
                          const range* busy, uint32_t busy_count, const range** clash);

// Converts a multiboot memory map into E820 entries; returns how many were written.
uint32_t e820_from_multiboot(const uint8_t* mmap, uint32_t length, boot::e820_entry* out,
                             uint32_t max);

struct block_inputs {
    const uint8_t* image;
    uint32_t image_size;
    const options* opt;
    uint32_t cmdline_address;  // 0: no command line
    uint32_t initrd_address;
    uint32_t initrd_size;  // 0: no initrd
    const boot::e820_entry* e820;
    uint32_t e820_count;
};

// What a direct-entry boot loader hands over: a zeroed block with the header copied
// from 0x1f1 (or, with the sentinel option, the image's first 0x268 bytes) and the
// fields a boot loader fills.
void build_block(boot::boot_params* bp, const block_inputs& in);

// The six pages of an identity map of the first 4 GiB with 2 MiB pages: level 4 at
// page 0, level 3 at page 1, level 2 at pages 2-5. `address` is where the pages lie.
constexpr uint32_t IDENTITY_MAP_PAGES = 6;
void build_identity_map(uint64_t (*pages)[512], uint32_t address);

void copy_bytes(void* dst, const void* src, uint32_t n);
void zero_bytes(void* dst, uint32_t n);

}  // namespace testloader
