// The scanner for file options ("initrd=NAME") on the kernel command line. Pure logic,
// shared by the file loader and its fuzzer.
#pragma once

#include "boot/base.h"

namespace boot {

// A name holds at most 255 UTF-16 units and a terminating 0.
constexpr unsigned EFI_FILE_NAME_UNITS = 256;

// Finds the next occurrence of `option` at or after `from` (also at the end of a longer
// word) and returns the first byte of its name, behind any run of '/' and '\'; null when
// there is none or the option text is empty.
const char* efi_find_file_option(const char* from, const char* option);
// Reads one name up to a space, a newline, the end of the text or 255 units, decoding
// UTF-8 and turning '/' into '\'. Stores it 0-terminated in `name` (EFI_FILE_NAME_UNITS
// units) unless `name` is null, and returns where reading stopped: the next search for an
// option starts there.
const char* efi_scan_file_name(const char* from, uint16_t* name);
// The number of file options, found exactly as the opening pass will find them.
uint64_t efi_count_file_options(const char* cmdline, const char* option);

}  // namespace boot
