// The end of boot services: the final memory map, efi_info, ExitBootServices, and the
// conversion of the map into the block's E820 table (with a type-1 setup_data record for
// the entries beyond 128).
#pragma once

#include "boot/boot_params.h"
#include "boot/efi/firmware.h"

namespace boot {

constexpr unsigned EFI_E820_MAX_IN_BLOCK = 128;

// Reads the map, fills efi_info, ends boot services and converts the map. On success
// boot services are gone. *services_ended tells a failure after the end of boot services
// (a failed conversion), when no firmware call, not even a message, is possible anymore.
// The map's buffer and the extension record leave room for eight more descriptors, for
// the one retry after a refused exit, which can allocate nothing.
efi_status exit_boot(boot_params* bp, uint64_t image_handle, bool is64, bool* services_ended);

// Turns the map that efi_info describes into E820 entries; `ext` (of `ext_size` bytes, or
// 0) takes the entries beyond 128 and is then appended to the setup_data chain.
// EFI_BUFFER_TOO_SMALL when they do not fit.
efi_status efi_convert_memory_map(boot_params* bp, uint64_t ext, uint64_t ext_size);

// Appends `record` (a setup_data record whose next is 0) to the end of the block's chain.
void efi_append_setup_data(boot_params* bp, uint64_t record);

}  // namespace boot
