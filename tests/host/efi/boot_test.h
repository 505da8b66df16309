// Fixture of the main-sequence tests: the base fake with the display, PCI and exit
// services, and RAM for page allocations.
#pragma once

#include <string>

#include "boot/boot_params.h"
#include "tests/host/efi/efi_test.h"
#include "tests/host/efi/fake_boot.h"

namespace boot::testing {

template <class Param>
class EfiBootTestOf : public EfiTestOf<Param> {
  protected:
    using EfiTestOf<Param>::fw;
    BootFirmware boot_fw{fw};
    static constexpr uint64_t kRamSize = 32 << 20;
    uint64_t ram = low_ram(kRamSize);

    // The fake's map does not change with its allocations, and the lowest fit only tries
    // the start of each range: one small range per allocation that a test makes, and a
    // large one at the top.
    static constexpr uint64_t kRangeSize = 1 << 20;
    static constexpr uint64_t kSmallRanges = 8;
    void SetUp() override { fw.map = ram_map(); }
    std::vector<FakeRange> ram_map() const {
        std::vector<FakeRange> map;
        for (uint64_t i = 0; i < kSmallRanges; ++i)
            map.push_back({EfiConventionalMemory, ram + i * kRangeSize, kRangeSize / 4096});
        const uint64_t top = kSmallRanges * kRangeSize;
        map.push_back({EfiConventionalMemory, ram + top, (kRamSize - top) / 4096});
        return map;
    }

    // A zeroed block below 4 GiB, as a hand-over boot loader would pass it.
    boot_params* new_block() {
        auto* bp = reinterpret_cast<boot_params*>(low_alloc(sizeof(boot_params), 4096));
        *bp = {};
        return bp;
    }
};
using EfiBootTest = EfiBootTestOf<bool>;

}  // namespace boot::testing
