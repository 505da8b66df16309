// The setup program's seam for real-mode far memory: data outside its own segment,
// reached through the FS and GS segment registers, in every width the setup uses. A write
// takes the value first and the offset second, as port output (boot/io.h) does.
//
// The host build declares the same functions; the tests back every width of both with one
// fake of low memory that wraps at 1 MiB while A20 is off (tests/fakes).
#pragma once

#include "boot/base.h"

namespace boot::far {

#if defined(ORVEX_HOST)
void set_fs(uint16_t segment);
uint16_t fs();
uint8_t rdfs8(uint16_t offset);
void wrfs8(uint8_t value, uint16_t offset);
uint32_t rdfs32(uint16_t offset);
void wrfs32(uint32_t value, uint16_t offset);
void set_gs(uint16_t segment);
uint16_t gs();
uint32_t rdgs32(uint16_t offset);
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
inline void wrfs8(uint8_t value, uint16_t offset) {
    asm volatile("movb %0, %%fs:(%1)" : : "qi"(value), "r"(uint32_t(offset)) : "memory");
}
inline uint32_t rdfs32(uint16_t offset) {
    uint32_t v;
    asm volatile("movl %%fs:(%1), %0" : "=r"(v) : "r"(uint32_t(offset)) : "memory");
    return v;
}
inline void wrfs32(uint32_t value, uint16_t offset) {
    asm volatile("movl %0, %%fs:(%1)" : : "r"(value), "r"(uint32_t(offset)) : "memory");
}
inline void set_gs(uint16_t segment) { asm volatile("movw %0, %%gs" : : "rm"(segment)); }
inline uint16_t gs() {
    uint16_t s;
    asm volatile("movw %%gs, %0" : "=rm"(s));
    return s;
}
inline uint32_t rdgs32(uint16_t offset) {
    uint32_t v;
    asm volatile("movl %%gs:(%1), %0" : "=r"(v) : "r"(uint32_t(offset)) : "memory");
    return v;
}
#endif

}  // namespace boot::far
