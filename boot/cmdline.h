// Kernel command-line scanners, shared by the setup program, the loader and the kernel.
#pragma once

#include "boot/boot_params.h"
#include "boot/string.h"

namespace boot {

// Copies the value of the last word "option=value" into buffer (cut to bufsize - 1 bytes,
// zero-terminated, empty when nothing matched; a bufsize below 1 stores nothing); returns
// its full length, 0 for an empty value, -1 when nothing matched or there is no line to
// read (address 0; in the setup also an address at or above 1 MiB).
int cmdline_find_option_value(cmdline_address address, const char* option, char* buffer,
                              int bufsize);
// Returns the 1-based position of the first word that is exactly the option name, 0 when
// there is none, -1 when there is no line to read (as above).
int cmdline_find_option_flag(cmdline_address address, const char* option);

// The same lookups on the command line of the program's boot-parameter block (the setup
// refuses a line at or above 1 MiB with -1).
int boot_cmdline_option_value(const char* option, char* buffer, int bufsize);
int boot_cmdline_option_flag(const char* option);

// The block whose command line the wrappers read: the loader's loader_boot_params, the
// setup's own block. Each program defines it.
boot_params* cmdline_boot_params();

}  // namespace boot
