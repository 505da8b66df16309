// Text output on the firmware console (ConOut), for as long as boot services exist.
#pragma once

#include "boot/base.h"

namespace boot {

// Prints a NUL-terminated 8-bit text, one character per OutputString call; every line
// feed is preceded by a carriage return.
void efi_print(const char* text);
// Hands a NUL-terminated UTF-16 text to OutputString in one call.
void efi_print_utf16(const uint16_t* text);

}  // namespace boot
