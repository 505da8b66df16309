// The boot-parameter block that the PE entry builds in place of a boot loader: header
// copy, command line from the load options, the "efi=" option and the initrd files.
#pragma once

#include "boot/boot_params.h"
#include "boot/efi/config.h"

namespace boot {

// Converts the loaded image's UTF-16 load options (their first line) into a NUL-terminated
// UTF-8 buffer of exactly *size bytes from the lowest-fit allocator. 0 when the buffer
// cannot be had; *size is then not written.
char* efi_cmdline_to_utf8(uint64_t loaded_image, int32_t* size);

// "efi=" with the item "nochunk" anywhere in its comma-separated list lifts the read
// chunk limit of the file loading.
efi_status efi_parse_efi_option(const char* cmdline);

}  // namespace boot

// Called by the PE entry (assembly): the block, or 0 after a failure.
extern "C" boot::boot_params* efi_make_boot_params(boot::efi_config_record* record);
