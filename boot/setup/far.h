// The seam for real-mode far memory: the setup program reaches data outside its own
// segment through the FS segment register. The host build declares the same functions
// and the tests back them with a fake low-memory array (tests/fakes).
#pragma once

#include "boot/base.h"

namespace boot::far {

#if defined(ORVEX_HOST)
void set_fs(uint16_t segment);
uint16_t fs();
uint8_t rdfs8(uint16_t offset);
void wrfs8(uint16_t offset, uint8_t value);
#elif defined(ORVEX_SETUP16)
inline void set_fs(uint16_t segment) { asm volatile("movw %0, %%fs" : : "rm"(segment)); }
inline uint16_t fs() {
    uint16_t seg;
    asm volatile("movw %%fs, %0" : "=rm"(seg));
    return seg;
}
// Register addressing: a memory operand made from a small constant offset (a BIOS data
// area field) reads to the compiler as a dereference of a near-null pointer.
inline uint8_t rdfs8(uint16_t offset) {
    uint8_t v;
    asm volatile("movb %%fs:(%1), %0" : "=q"(v) : "r"(uint32_t(offset)) : "memory");
    return v;
}
inline void wrfs8(uint16_t offset, uint8_t value) {
    asm volatile("movb %0, %%fs:(%1)" : : "qi"(value), "r"(uint32_t(offset)) : "memory");
}
#endif

}  // namespace boot::far
