// The rule by which the loader can place an inflated kernel: each loadable segment is
// copied forward, in program-header order, inside the one output area that holds the
// image. The loader refuses a kernel that breaks it; the build runs the same code on the
// host, so that such a kernel never reaches an image and the build can say why.
#pragma once

#include "boot/layout.h"
#include "boot/loader/elf.h"
#include "boot/loader/loader.h"

namespace boot {

// The most program headers a kernel may have: the loader copies the table into one block
// of its empty heap.
constexpr uint16_t kMostProgramHeaders = [] {
    uint16_t n = 0;
    while (n < UINT16_MAX && heap_gives(LOADER_HEAP_SIZE, (n + 1u) * sizeof(elf64_phdr))) ++n;
    return n;
}();

// The kernel's memory from the link address must fit in init_size, a 32-bit field that
// holds a multiple of 4096.
constexpr uint64_t kLargestKernelExtent = 0xfffff000;

enum class placement_fault : uint8_t {
    none,
    too_many_headers,    // more than kMostProgramHeaders
    outside_image,       // its file bytes lie outside the inflated image
    below_link_address,  // linked below KERNEL_LINK_ADDRESS
    bad_memory_range,    // p_memsz below p_filesz, or past the top of the address space
    copied_upwards,      // its destination lies above its source
    overwrites_source,   // its destination covers the source of a later segment
    beyond_init_size,    // its memory ends more than kLargestKernelExtent past the link address
    overlaps,            // its memory range (p_paddr to p_paddr + p_memsz) meets another's
};

struct placement_verdict {
    placement_fault fault;
    uint16_t segment;  // the segment that breaks the rule; the earlier one of a pair
    uint16_t other;    // the later segment of overwrites_source and overlaps
    // Without a fault: from the link address to the end of the last segment's memory,
    // zero-filled tails included; the part of init_size that the kernel needs.
    uint64_t extent;
};

// Only PT_LOAD entries with file or memory bytes take part; the loader skips the others.
constexpr bool takes_part(const elf64_phdr& ph) {
    return ph.p_type == PT_LOAD && (ph.p_filesz | ph.p_memsz) != 0;
}

// Checks the count program headers of an image of image_size bytes.
placement_verdict check_placement(const elf64_phdr* table, uint16_t count, uint64_t image_size);

}  // namespace boot
