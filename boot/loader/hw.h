// The loader's seams to the PC beyond port I/O (boot/io.h): the VGA text memory at its
// fixed physical address, and the control registers and MSR that zlib's code needs set.
//
// The loader runs on an identity map, so a physical address is a pointer. The host build
// declares the same functions and the tests back them with fake text memory and a fake
// register file (tests/host/loader/fake_loader_hw.h).
#pragma once

#include "boot/base.h"

namespace boot::loader_hw {

// The legacy video window, which holds both text buffers (0xb0000 and 0xb8000).
constexpr uint64_t kVideoWindowStart = 0xa0000;
constexpr uint64_t kVideoWindowEnd = 0xc0000;

constexpr uint64_t CR0_MP = 1u << 1;           // WAIT/FWAIT honour TS
constexpr uint64_t CR0_EM = 1u << 2;           // set: every x87/SSE instruction faults
constexpr uint64_t CR0_TS = 1u << 3;           // set: the next x87/SSE instruction faults
constexpr uint64_t CR4_OSFXSR = 1u << 9;       // SSE instructions and FXSAVE allowed
constexpr uint64_t CR4_OSXMMEXCPT = 1u << 10;  // SIMD exceptions raise #XM, not #UD
constexpr uint32_t MSR_FS_BASE = 0xc0000100;

#if defined(ORVEX_HOST)
uint8_t* text_memory(uint64_t phys);
uint64_t read_cr0();
void write_cr0(uint64_t value);
uint64_t read_cr4();
void write_cr4(uint64_t value);
void write_msr(uint32_t msr, uint64_t value);
#else
inline uint8_t* text_memory(uint64_t phys) { return reinterpret_cast<uint8_t*>(phys); }
inline uint64_t read_cr0() {
    uint64_t v;
    asm volatile("mov %%cr0, %0" : "=r"(v));
    return v;
}
inline void write_cr0(uint64_t value) { asm volatile("mov %0, %%cr0" : : "r"(value) : "memory"); }
inline uint64_t read_cr4() {
    uint64_t v;
    asm volatile("mov %%cr4, %0" : "=r"(v));
    return v;
}
inline void write_cr4(uint64_t value) { asm volatile("mov %0, %%cr4" : : "r"(value) : "memory"); }
inline void write_msr(uint32_t msr, uint64_t value) {
    asm volatile("wrmsr" : : "c"(msr), "a"(uint32_t(value)), "d"(uint32_t(value >> 32)) : "memory");
}
#endif

}  // namespace boot::loader_hw
