// The kernel's early page tables: the identity map of the low memory, the kernel's own
// mapping in the top 2 GiB and an identity window around the running kernel.
//
// The entry builds them before it leaves the page tables of whoever started it, so the
// builder runs at the kernel's physical address, before the kernel's virtual addresses
// exist: it is compiled position-independent and touches nothing but its arguments.
#pragma once

#include "arch/x86/kernel/kernel_layout.h"
#include "boot/base.h"

namespace boot {

// x86-64 four-level paging: entry bits and sizes.
constexpr uint64_t kPagePresent = 0x001;
constexpr uint64_t kPageWrite = 0x002;
constexpr uint64_t kPageLarge = 0x080;  // a 2 MiB page in a page directory
constexpr uint64_t kPageAddressMask = 0x000ffffffffff000;
constexpr uint64_t kLargePageSize = 1ull << 21;
constexpr uint64_t kGiB = 1ull << 30;
constexpr unsigned kEntries = 512;

struct alignas(4096) early_page_tables {
    uint64_t pml4[kEntries];
    uint64_t identity_pdpt[kEntries];
    uint64_t identity_pd[KERNEL_IDENTITY_MAP_GIB][kEntries];
    // PML4 slot 511, PDPT slot 510: the 1 GiB from KERNEL_VIRT_BASE.
    uint64_t kernel_pdpt[kEntries];
    uint64_t kernel_pd[kEntries];
    // The running kernel's own 2 GiB, identity-mapped, so that the instructions after the
    // switch to these tables still run wherever the kernel was placed.
    uint64_t window_pdpt[2][kEntries];
    uint64_t window_pd[2][kEntries];
};

// Fills every table of t, which lies at its physical address, for a kernel linked at
// the physical addresses [link_start, link_end) and placed load_offset bytes higher
// (a multiple of 2 MiB; the kernel spans less than 1 GiB). Returns the value for CR3.
extern "C" uint64_t build_early_page_tables(early_page_tables* t, uint64_t load_offset,
                                            uint64_t link_start, uint64_t link_end);

}  // namespace boot
