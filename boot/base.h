// Freestanding base for every program of the boot image and for the host tests.
//
// The same headers are compiled for 16-bit real mode (setup), 64-bit PIC (loader),
// 64-bit kernel code and the host, so only fixed-width types cross a boundary.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if !defined(ORVEX_HOST)
static_assert(__STDC_HOSTED__ == 0, "boot programs are freestanding");
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "x86 is little-endian");
static_assert(sizeof(uint8_t) == 1 && sizeof(uint16_t) == 2 && sizeof(uint32_t) == 4 &&
              sizeof(uint64_t) == 8);

#if defined(ORVEX_SETUP16)
static_assert(sizeof(void*) == 4, "the setup is 16-bit code with 32-bit pointers (-m16)");
#elif defined(ORVEX_TESTLOADER32)
static_assert(sizeof(void*) == 4, "the test boot loader is 32-bit code (-m32)");
#else
static_assert(sizeof(void*) == 8, "the loader, kernel and host are 64-bit");
#endif

// The setup program's variant of the shared routines (16-bit counts, far data through FS,
// a command line below 1 MiB). The host tests build it too, with 64-bit pointers.
#if defined(ORVEX_SETUP16) || defined(ORVEX_HOST_SETUP16)
#define BOOT_SETUP_VARIANT 1
#endif

#define BOOT_PACKED __attribute__((packed))
#define BOOT_NORETURN [[noreturn]]

// Offset checks for packed layouts: the first argument is the record type.
#define BOOT_ASSERT_OFFSET(type, field, off) \
    static_assert(__builtin_offsetof(type, field) == (off), #type "." #field " offset")
#define BOOT_ASSERT_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
