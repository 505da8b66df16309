// What the pieces of the setup program share: its boot-parameter block, the image's own
// setup header, the halt, and near offsets.
#pragma once

#include "boot/boot_params.h"

namespace boot {

// The block that the setup fills and hands to the loader; it lies in the setup's
// zero-filled data.
extern boot_params setup_boot_params;

BOOT_NORETURN void setup_die();

// What a setup without its signature runs to say so (entry.S) goes into one section that
// the linker script places first and ends within the first setup sector, which every boot
// loader loads. Clones the compiler makes of these functions stay in the same section.
#if defined(ORVEX_SETUP16)
#define SETUP_FIRST_SECTOR __attribute__((section(".text.first_sector")))
#else
#define SETUP_FIRST_SECTOR
#endif

// A near pointer's offset in the setup segment (the setup links at offset 0, so it is
// the pointer's low 16 bits).
inline uint16_t near_offset(const void* p) { return uint16_t(uintptr_t(p)); }

}  // namespace boot

// The setup header as loaded with the image, at 0x1f1 of the setup segment (placed by the
// linker script), and the kernel version text that the header's kernel_version points to.
extern "C" boot::boot_setup_header hdr;
extern "C" const char kernel_version_text[];
