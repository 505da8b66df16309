// Loading the files that command-line options name (the initrd) from the volume the image
// itself was loaded from, into one run of pages.
#pragma once

#include "boot/efi/firmware.h"

namespace boot {

// One opened file of a load: its file-protocol interface and its size in bytes.
struct efi_file_entry {
    uint64_t handle;
    uint64_t size;
};

// The most bytes asked of the firmware in one Read; all ones for no limit.
extern "C" uint64_t efi_read_chunk_size;

// Reads every file that an `option` names on `cmdline`, back to back in command-line order,
// into one run of pages whose bytes end at or below `limit`. On success *load_addr and
// *load_size describe the run (both 0 when nothing was loaded); on failure both are 0.
efi_status efi_load_cmdline_files(uint64_t loaded_image, const char* cmdline, const char* option,
                                  uint64_t limit, uint64_t* load_addr, uint64_t* load_size);

efi_status efi_open_boot_volume(uint64_t loaded_image, uint64_t* root);
efi_status efi_file_open_size(uint64_t dir, const uint16_t* name, uint64_t* handle, uint64_t* size);

}  // namespace boot
