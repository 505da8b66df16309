// Host stand-ins for the loader's seams (boot/loader/hw.h): the PC's upper memory area
// with its text buffers, and a register file for the control registers and MSRs.
#pragma once

#include <cstdint>
#include <map>

namespace boot::testing {

// Fake memory for physical 0xa0000-0xfffff: the video window and what lies above it, so
// that a write past the text memory lands somewhere a test can see.
constexpr uint64_t kUpperMemoryStart = 0xa0000;
constexpr uint64_t kUpperMemoryEnd = 0x100000;
uint8_t* upper_memory();  // the byte at physical kUpperMemoryStart

struct FakeCpu {
    // PG, PE and ET in CR0, as the loader's head leaves them, with EM and TS set as a
    // caller that never used the FPU might leave them; PAE in CR4.
    uint64_t cr0 = 0x8000001d;
    uint64_t cr4 = 0x20;
    std::map<uint32_t, uint64_t> msrs;
    void reset() { *this = FakeCpu(); }
};
FakeCpu& fake_cpu();

// What the head's clearing of the loader's zero-initialised data does before it calls
// decompress_kernel: every loader global back to 0.
void clear_loader_data();

}  // namespace boot::testing
