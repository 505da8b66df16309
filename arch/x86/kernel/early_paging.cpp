#include "arch/x86/kernel/early_paging.h"

namespace boot {

namespace {

constexpr uint64_t kTable = kPagePresent | kPageWrite;
constexpr uint64_t kLarge = kPagePresent | kPageWrite | kPageLarge;

// The tables lie at their physical addresses while they are built.
uint64_t address_of(const uint64_t* table) { return uint64_t(uintptr_t(table)); }

uint64_t* table_at(uint64_t entry) {
    return reinterpret_cast<uint64_t*>(uintptr_t(entry & kPageAddressMask));
}

void map_gib(uint64_t* pd, uint64_t base) {
    for (unsigned i = 0; i < kEntries; ++i) pd[i] = (base + i * kLargePageSize) | kLarge;
}

}  // namespace

extern "C" uint64_t build_early_page_tables(early_page_tables* t, uint64_t load_offset,
                                            uint64_t link_start, uint64_t link_end) {
    // The bytes may hold anything: nothing clears them before the entry runs.
    auto* words = reinterpret_cast<uint64_t*>(t);
    for (size_t i = 0; i < sizeof(*t) / sizeof(uint64_t); ++i) words[i] = 0;

    t->pml4[0] = address_of(t->identity_pdpt) | kTable;
    for (unsigned g = 0; g < KERNEL_IDENTITY_MAP_GIB; ++g) {
        t->identity_pdpt[g] = address_of(t->identity_pd[g]) | kTable;
        map_gib(t->identity_pd[g], g * kGiB);
    }

    t->pml4[kEntries - 1] = address_of(t->kernel_pdpt) | kTable;
    t->kernel_pdpt[kEntries - 2] = address_of(t->kernel_pd) | kTable;
    for (uint64_t a = link_start & ~(kLargePageSize - 1); a < link_end; a += kLargePageSize)
        t->kernel_pd[(a >> 21) % kEntries] = (a + load_offset) | kLarge;

    // Two gigabytes from the running kernel's gigabyte hold all of it. A gigabyte inside
    // the identity map gets a directory with the same entries, so nothing changes there.
    uint64_t window = (link_start + load_offset) & ~(kGiB - 1);
    unsigned spare_pdpt = 0;
    for (unsigned w = 0; w < 2; ++w) {
        uint64_t base = window + w * kGiB;
        map_gib(t->window_pd[w], base);
        unsigned l4 = unsigned(base >> 39) % kEntries;
        if (!(t->pml4[l4] & kPagePresent))
            t->pml4[l4] = address_of(t->window_pdpt[spare_pdpt++]) | kTable;
        table_at(t->pml4[l4])[(base >> 30) % kEntries] = address_of(t->window_pd[w]) | kTable;
    }
    return address_of(t->pml4);
}

}  // namespace boot

#if defined(ORVEX_KERNEL64)
// In the zero-initialised data; the entry builds them at its running address.
extern "C" boot::early_page_tables kernel_early_page_tables;
boot::early_page_tables kernel_early_page_tables;
#endif
