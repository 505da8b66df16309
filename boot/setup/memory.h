// Memory detection through the BIOS: the E820 map, E801 and AH=0x88 sizes.
#pragma once

#include "boot/boot_params.h"

namespace boot {

// Where the BIOS writes each E820 result; never cleared between calls, so bytes that a
// BIOS leaves unwritten keep the previous entry's values.
extern e820_entry e820_buffer;

// Fills e820_map and e820_entries, alt_mem_k and screen_info.ext_mem_k of the setup's
// block. 0 when any method gave a result, -1 otherwise.
int memory_detect();

}  // namespace boot
