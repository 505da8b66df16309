// The setup's console: BIOS teletype output (copied to the early serial port), a small
// printf family, and keyboard and clock input for the video menu.
#pragma once

#include <stdarg.h>

#include "boot/base.h"

#if !defined(ORVEX_HOST)
extern "C" char _end[];  // from the linker script
#endif

namespace boot {

// format_number flags, built by vsprintf.
enum : int {
    FMT_ZEROPAD = 1,
    FMT_SIGN = 2,
    FMT_PLUS = 4,
    FMT_SPACE = 8,
    FMT_LEFT = 16,
    FMT_SMALL = 32,
    FMT_SPECIAL = 64,
};

void setup_putchar(int ch);
void setup_puts(const char* s);

// No bound: the caller's buffer holds the whole result and its terminating zero. A null
// buffer sends the text to the console as it is made.
int vsprintf(char* buf, const char* fmt, va_list args);
int sprintf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// To the console as the text is made: no buffer, so no bound on the message.
int setup_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes the text of value at pos (no terminating zero) and returns the position after
// it (at a null pos, to the console). Width and precision are -1 when not given.
char* format_number(char* pos, uint32_t value, int base, int width, int precision, int flags);

int kbd_pending();
int kbd_getchar();
// 0 after 30 changes of the clock's seconds without a key (and for keys without a code).
int kbd_getchar_timeout();
void kbd_flush();
// The clock's seconds in BCD, as the BIOS gives them.
int rtc_seconds();

// The end of the image, where the setup heap begins. The host build has no image; its
// stand-in points at an empty heap until a test aims it at a heap of its own.
#if defined(ORVEX_HOST)
extern char* host_image_end;
inline char* setup_image_end() { return host_image_end; }
#else
constexpr char* setup_image_end() { return _end; }
#endif

// The setup heap: the next free byte and the limit, near pointers in the setup segment.
// Both start at the end of the image, so the heap is empty until the limit is set.
extern char* setup_heap;
extern char* setup_heap_end;

}  // namespace boot
