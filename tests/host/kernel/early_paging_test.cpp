#include "arch/x86/kernel/early_paging.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>

namespace boot {
namespace {

// The processor's walk through four levels; 2 MiB pages only, as the builder makes.
std::optional<uint64_t> walk(uint64_t cr3, uint64_t va) {
    const uint64_t* table = reinterpret_cast<const uint64_t*>(cr3 & kPageAddressMask);
    for (int shift = 39; shift >= 21; shift -= 9) {
        uint64_t e = table[(va >> shift) & 511];
        if (!(e & kPagePresent) || !(e & kPageWrite)) return std::nullopt;
        if (shift == 21) {
            if (!(e & kPageLarge)) return std::nullopt;
            return (e & kPageAddressMask & ~(kLargePageSize - 1)) + (va & (kLargePageSize - 1));
        }
        if (e & kPageLarge) return std::nullopt;  // no 1 GiB pages here
        table = reinterpret_cast<const uint64_t*>(e & kPageAddressMask);
    }
    return std::nullopt;
}

constexpr uint64_t kLink = KERNEL_LINK_ADDRESS;
constexpr uint64_t kVirt = KERNEL_VIRT_BASE;
constexpr uint64_t kIdentityEnd = uint64_t(KERNEL_IDENTITY_MAP_GIB) << 30;

struct Placement {
    uint64_t running;  // where the kernel's entry runs
    uint64_t extent;   // bytes from the entry to the kernel's end
};

class EarlyPaging : public ::testing::TestWithParam<Placement> {
  protected:
    std::unique_ptr<early_page_tables> t{new early_page_tables};
    uint64_t build(const Placement& p) {
        std::memset(t.get(), 0xa5, sizeof(*t));  // whatever the loader left there
        return build_early_page_tables(t.get(), p.running - kLink, kLink, kLink + p.extent);
    }
};

TEST_P(EarlyPaging, MapsLowMemoryTheKernelAndItsRunningPlace) {
    const Placement p = GetParam();
    uint64_t cr3 = build(p);
    EXPECT_EQ(cr3, uint64_t(uintptr_t(t->pml4)));

    for (uint64_t va : {uint64_t(0), uint64_t(0x90000), uint64_t(0x7fffffff), uint64_t(0x100000000),
                        kIdentityEnd - 1})
        EXPECT_EQ(walk(cr3, va), va) << std::hex << va;

    // The kernel's virtual addresses reach its placed bytes, and nothing past its end.
    for (uint64_t off = 0; off < p.extent; off += 0x1ff000)
        EXPECT_EQ(walk(cr3, kVirt + kLink + off), p.running + off) << std::hex << off;
    EXPECT_EQ(walk(cr3, kVirt + kLink + p.extent - 1), p.running + p.extent - 1);
    uint64_t mapped_end = (p.extent + kLargePageSize - 1) & ~(kLargePageSize - 1);
    EXPECT_EQ(walk(cr3, kVirt + kLink + mapped_end), std::nullopt);
    EXPECT_EQ(walk(cr3, kVirt + kLink - 1), std::nullopt);

    // The instructions right after the switch run at the physical address.
    for (uint64_t off = 0; off < p.extent; off += kLargePageSize)
        EXPECT_EQ(walk(cr3, p.running + off), p.running + off) << std::hex << off;
    EXPECT_EQ(walk(cr3, p.running + p.extent - 1), p.running + p.extent - 1);
}

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
INSTANTIATE_TEST_SUITE_P(
    Placements, EarlyPaging,
    ::testing::Values(Placement{16 * MiB, 0x54040},              // at the link address
                      Placement{18 * MiB, 0x54040},              // one alignment step higher
                      Placement{2 * GiB, 21 * MiB},              // the full-size kernel at 2 GiB
                      Placement{5 * GiB - 2 * MiB, 21 * MiB},    // across a gigabyte line
                      Placement{64 * GiB - 4 * MiB, 21 * MiB},   // out of the identity map
                      Placement{512 * GiB - 2 * MiB, 21 * MiB},  // across a PML4 slot
                      Placement{(1ull << 46) - 2 * MiB, 0x54040}));  // the highest allowed

TEST(EarlyPagingLimits, NothingAboveTheIdentityMapButTheKernel) {
    std::unique_ptr<early_page_tables> t{new early_page_tables};
    uint64_t cr3 = build_early_page_tables(t.get(), 0, kLink, kLink + 0x54040);
    EXPECT_EQ(walk(cr3, kIdentityEnd), std::nullopt);
    EXPECT_EQ(walk(cr3, 1ull << 45), std::nullopt);
    // The window of a kernel at its link address lies inside the identity map.
    EXPECT_EQ(walk(cr3, 2 * GiB - 1), 2 * GiB - 1);
}

}  // namespace
}  // namespace boot
