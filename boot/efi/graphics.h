// The block's screen description from the firmware's graphics protocols: GOP first, UGA
// only when GOP gives nothing. The current mode is described; nothing is changed or drawn.
#pragma once

#include "boot/boot_params.h"
#include "boot/efi/protocols.h"

namespace boot {

// Zeroes the block's screen_info and describes the chosen display there; all zero when
// there is none.
void efi_setup_graphics(boot_params* bp);

// Depth, line length and colour fields for a pixel format; reads si->lfb_width.
void efi_setup_pixel_info(screen_info* si, uint32_t pixels_per_scan_line, efi_pixel_bitmask masks,
                          uint32_t pixel_format);

}  // namespace boot
