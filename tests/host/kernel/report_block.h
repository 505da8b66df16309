// Blocks that the report's tests and its fuzzer's seed inputs start from.
#pragma once

#include "boot/boot_params.h"

namespace boot::testing {

// A block as a BIOS road hands it over: the header's version, flags and loader, two RAM
// entries, the memory sizes and a text screen.
inline boot_params legacy_report_block() {
    boot_params bp{};
    bp.hdr.version = 0x020d;
    bp.hdr.loadflags = 0x81;
    bp.hdr.type_of_loader = 0x72;
    bp.e820_entries = 2;
    bp.e820_map[0] = {0, 0x9fc00, 1};
    bp.e820_map[1] = {0x100000, 0x1ff00000, 1};
    bp.alt_mem_k = 523264;
    bp.screen_info.ext_mem_k = 64512;
    bp.kbd_status = 0x20;
    bp.screen_info.orig_video_mode = 3;
    bp.screen_info.orig_video_cols = 80;
    bp.screen_info.orig_video_lines = 25;
    bp.screen_info.orig_video_isVGA = 1;
    bp.screen_info.orig_y = 4;
    bp.screen_info.orig_video_points = 16;
    return bp;
}

// The screen of an EFI road: a 32-bit frame buffer and no text mode.
inline screen_info frame_buffer_screen() {
    return {.orig_video_isVGA = 0x70,
            .lfb_width = 1280,
            .lfb_height = 800,
            .lfb_depth = 32,
            .lfb_base = 0x80000000,
            .lfb_size = 0x3e8000,
            .lfb_linelength = 5120};
}

}  // namespace boot::testing
