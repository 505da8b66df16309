// PROVISIONAL: what the video code uses from the setup core, until that core lands.
#pragma once

#include "boot/base.h"
#include "boot/boot_params.h"

namespace boot {

// Gives the video code its BIOS register block, console and keyboard calls, heap pointers and boot
// parameters. Each union overlays a 32-bit register with its low parts, so setting ah changes bits
// 8-15 of eax and leaves the rest.
struct bios_regs {
    union { uint32_t edi; uint16_t di; };
    union { uint32_t esi; uint16_t si; };
    union { uint32_t ebp; uint16_t bp; };
    // Takes the place of ESP in the PUSHAL order that the first eight registers follow.
    uint32_t esp_slot;
    union { uint32_t ebx; uint16_t bx; struct { uint8_t bl, bh; }; };
    union { uint32_t edx; uint16_t dx; struct { uint8_t dl, dh; }; };
    union { uint32_t ecx; uint16_t cx; struct { uint8_t cl, ch; }; };
    union { uint32_t eax; uint16_t ax; struct { uint8_t al, ah; }; };
    uint16_t gs, fs;
    uint16_t es, ds;
    uint32_t eflags;
};

void bios_regs_init(bios_regs* r);

void setup_putchar(int c);
void setup_puts(const char* s);
int setup_printf(const char* fmt, ...);
int sprintf(char* buf, const char* fmt, ...);
int kbd_getchar();
int kbd_getchar_timeout();
void kbd_flush();

extern char* setup_heap;
extern char* setup_heap_end;
char* setup_heap_start();

extern boot_params setup_boot_params;
inline uint16_t near_offset(const void* p) { return uint16_t(uintptr_t(p)); }

}  // namespace boot
extern "C" void bios_call(uint8_t int_no, const boot::bios_regs* ireg, boot::bios_regs* oreg);
