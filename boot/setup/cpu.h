// The processor check: the 64-bit kernel needs long mode and a few basic features.
#pragma once

#include "boot/base.h"

namespace boot {

constexpr int kCpuFlagWords = 13;

struct cpu_features {
    int32_t level;  // 3, 4, the CPUID family, or 64 with long mode
    int32_t model;
    uint32_t flags[kCpuFlagWords];
};

// Filled by the check and kept for the rest of the setup (the main sequence reads level).
extern cpu_features cpu_record;
extern uint32_t cpu_vendor[3];  // CPUID leaf 0: EBX, EDX, ECX
extern uint32_t missing_flags[kCpuFlagWords];
extern bool cpu_flags_read;  // cpu_read_flags ran once; later calls do nothing

// 0 when the processor can run the kernel; -1 after explaining on the console why not.
int cpu_validate();
// Each out argument may be null. *missing gets missing_flags, or null when nothing
// required is missing. 0 when nothing is missing and the level is at least 64.
int cpu_check(int* level, int* required_level, uint32_t** missing);
void cpu_read_flags();
// 1 when the EFLAGS bits in mask can be changed; EFLAGS is restored.
int eflags_bit_sticks(uint32_t mask);

}  // namespace boot
