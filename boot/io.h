// The one seam for port I/O and the processor's wait and halt instructions.
//
// Freestanding builds get a few lines of inline assembly; the host build declares the
// same functions and the tests define them (tests/fakes), recording every access.
#pragma once

#include "boot/base.h"

namespace boot::io {

#if defined(ORVEX_HOST)
uint8_t inb(uint16_t port);
void outb(uint8_t value, uint16_t port);
void outw(uint16_t value, uint16_t port);
void cpu_relax();
BOOT_NORETURN void halt_forever();
#else
inline uint8_t inb(uint16_t port) {
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
inline void outb(uint8_t value, uint16_t port) {
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}
// A word written to port p reaches p with its low byte and p + 1 with its high byte.
inline void outw(uint16_t value, uint16_t port) {
    asm volatile("outw %0, %w1" : : "a"(value), "Nd"(port));
}
inline void cpu_relax() { asm volatile("pause" ::: "memory"); }
BOOT_NORETURN inline void halt_forever() {
    for (;;) asm volatile("hlt" ::: "memory");
}
#endif

}  // namespace boot::io
