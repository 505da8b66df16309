/*
 * Backs the loader's hardware calls with plain host memory: text memory is one static array, and
 * the control registers and MSRs live in a single FakeCpu. Both last as long as the process, and
 * clear_loader_data touches neither, so a test that needs a fresh machine has to reset them
 * itself.
 */
#include "tests/host/loader/fake_loader_hw.h"

#include <cstdio>
#include <cstdlib>

#include "boot/early_serial.h"
#include "boot/loader/hw.h"
#include "boot/loader/loader.h"

namespace boot::testing {

namespace {
uint8_t g_upper[kUpperMemoryEnd - kUpperMemoryStart];
}

uint8_t* upper_memory() { return g_upper; }

FakeCpu& fake_cpu() {
    static FakeCpu cpu;
    return cpu;
}

void clear_loader_data() {
    loader_boot_params = nullptr;
    heap_start = heap_end = 0;
    heap_next = 0;
    heap_live_count = 0;
    console_vram = 0;
    console_crtc_port = 0;
    console_lines = console_cols = 0;
    early_serial_port = 0;
}

}  // namespace boot::testing

namespace boot::loader_hw {

uint8_t* text_memory(uint64_t phys) {
    if (phys < testing::kUpperMemoryStart || phys >= testing::kUpperMemoryEnd) {
        std::fprintf(stderr, "text memory at 0x%llx is outside the fake\n",
                     static_cast<unsigned long long>(phys));
        std::abort();
    }
    // Physical 0xb8000, for example, becomes g_upper + 0x18000.
    return testing::g_upper + (phys - testing::kUpperMemoryStart);
}

uint64_t read_cr0() { return testing::fake_cpu().cr0; }
void write_cr0(uint64_t value) { testing::fake_cpu().cr0 = value; }
uint64_t read_cr4() { return testing::fake_cpu().cr4; }
void write_cr4(uint64_t value) { testing::fake_cpu().cr4 = value; }
// The first write creates the entry, so a test can tell an MSR never written from one set to 0.
void write_msr(uint32_t msr, uint64_t value) { testing::fake_cpu().msrs[msr] = value; }

}  // namespace boot::loader_hw
