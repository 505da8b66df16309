// The rule by which the loader can place an inflated kernel: each loadable segment is
// copied forward, in program-header order, inside the one output area that holds the
// image. The loader refuses a kernel that breaks it; the build runs the same code on the
// host, so that such a kernel never reaches an image and the build can say why.
#pragma once

#include "boot/loader/elf.h"

namespace boot {

enum class placement_fault : uint8_t {
    none,
    outside_image,       // its file bytes lie outside the inflated image
    below_link_address,  // linked below KERNEL_LINK_ADDRESS
    bad_memory_range,    // p_memsz below p_filesz, or past the top of the address space
    copied_upwards,      // its destination lies above its source
    overwrites_source,   // its destination covers the source of a later segment
    overlaps,            // its memory range (p_paddr to p_paddr + p_memsz) meets another's
};

struct placement_verdict {
    placement_fault fault;
    uint16_t segment;  // the segment that breaks the rule; the earlier one of a pair
    uint16_t other;    // the later segment of overwrites_source and overlaps
};

// Checks the count program headers of an image of image_size bytes. Only PT_LOAD entries
// with file or memory bytes take part.
placement_verdict check_placement(const elf64_phdr* table, uint16_t count, uint64_t image_size);

}  // namespace boot
