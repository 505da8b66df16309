// What a boot loader may have put where the loader inflates the kernel. The output area,
// from the output address up to output + init_size, is overwritten by the loader's copy
// and the inflated kernel; anything the kernel is handed that lies there arrives damaged.
// A pure rule, with memory reached only through the reader it is given, so that the host
// runs it as the loader does.
#pragma once

#include "boot/boot_params.h"

namespace boot {

enum class output_obstacle : uint8_t { none, boot_params, command_line, initrd, setup_data };

// The address of size bytes at physical address phys, or null where the caller's page
// tables are not known to reach all of them.
using physical_reader = const uint8_t* (*)(uint64_t phys, uint64_t size);

// A setup_data chain longer than this is not followed further: a cycle or a wild chain
// ends the walk without reading on.
constexpr unsigned kSetupDataWalkLimit = 256;

// Whether [start, start + size) meets [area_start, area_end). An empty range meets
// nothing; one that runs past the top of the address space ends there.
bool range_meets(uint64_t start, uint64_t size, uint64_t area_start, uint64_t area_end);

// The first of the block (4096 bytes at block), its initrd, its command line (up to its
// terminator, at most cmdline_size bytes before it) and its setup_data records that meets
// [area_start, area_end). A command line that cannot be read counts at its longest; a
// record that cannot be read counts by its header, and the walk ends there.
output_obstacle find_output_obstacle(const boot_params& bp, uint64_t block, uint64_t area_start,
                                     uint64_t area_end, physical_reader read);

}  // namespace boot
