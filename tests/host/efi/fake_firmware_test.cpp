// What the stub's tests rely on of the fake firmware itself.
#include "tests/host/efi/fake_firmware.h"

#include <gtest/gtest.h>

namespace boot::testing {
namespace {

// Takes three areas in one test and checks that each is 2 MiB-aligned, ends at or below 4 GiB and
// shares no byte with an earlier one. The 3 MiB request is longer than one alignment step, so
// advancing by 2 MiB per call would overlap.
TEST(FakeFirmwareRam, EachCallOfATestGetsAnAreaOfItsOwn) {
    FakeFirmware fw(true);
    struct Area {
        uint64_t start, size;
    };
    const Area areas[] = {{low_ram(3 << 20), 3 << 20}, {low_ram(4096), 4096}, {low_ram(1), 1}};
    for (size_t i = 0; i < std::size(areas); ++i) {
        const Area& a = areas[i];
        EXPECT_EQ(a.start % (2 << 20), 0u) << "area " << i;
        EXPECT_LE(a.start + a.size, 1ull << 32) << "area " << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_TRUE(a.start >= areas[j].start + areas[j].size ||
                        areas[j].start >= a.start + a.size)
                << "areas " << j << " and " << i << " overlap";
    }
}

}  // namespace
}  // namespace boot::testing
