// String and memory routines of the boot programs, which have no run-time library.
//
// One set of sources, built for the 16-bit setup (counts are 16-bit, memory moves four
// bytes at a time, far data is reached through FS), the 64-bit loader and kernel, and the
// host tests. The routines live in namespace boot so that the host build does not clash
// with the C library; the freestanding builds also export the C names that the compiler
// and zlib call (memcpy, memset, memcmp, strlen).
#pragma once

#include "boot/base.h"

namespace boot {

#if defined(BOOT_SETUP_VARIANT)
using size_type = uint16_t;        // the setup's counts and offsets are 16-bit
using cmdline_address = uint32_t;  // the setup reads cmd_line_ptr alone
#else
using size_type = size_t;
using cmdline_address = uint64_t;
#endif

int memcmp(const void* a, const void* b, size_type n);
int strncmp(const char* a, const char* b, size_type n);
size_type strnlen(const char* s, size_type max);
size_type strlen(const char* s);
char* strstr(const char* haystack, const char* needle);
uint64_t simple_strtoull(const char* s, char** end, unsigned int base);

void* memcpy(void* dst, const void* src, size_type n);
void* memset(void* dst, int byte, size_type n);

#if defined(BOOT_SETUP_VARIANT)
// Far copies: the caller loads FS with the far segment first; `far` is an offset in it.
void copy_from_fs(void* dst, uint16_t far_src, size_type n);
void copy_to_fs(uint16_t far_dst, const void* src, size_type n);
#endif

}  // namespace boot
