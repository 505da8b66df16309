// Formatted output for the kernel's report: the printf conversions it needs and no more.
//
// Conversions: %c, %s (with a precision: at most that many bytes), %d and %i, %u, %x,
// %X and %%; the flags '-' (left-justify) and '0' (zero-pad); a decimal field width;
// the length modifiers hh, h, l, ll and z. Anything else is copied as it stands.
#pragma once

#include <stdarg.h>

#include "boot/base.h"

namespace boot {

// Where formatted text goes, one byte at a time.
struct format_sink {
    void (*put)(void* context, char c);
    void* context;
};

// Returns the number of bytes produced.
size_t vformat(format_sink sink, const char* fmt, va_list args);

// Like snprintf: writes at most size - 1 bytes and a terminator (nothing when size is
// 0) and returns the length that the whole text has.
size_t format(char* buffer, size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace boot
