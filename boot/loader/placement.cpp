#include "boot/loader/placement.h"

#include "boot/layout.h"

namespace boot {

namespace {

struct span {
    uint64_t begin, end;
};

bool overlaps(span a, span b) { return a.begin < b.end && b.begin < a.end; }

// Where a segment lies once placed, by its link-time physical address.
span memory(const elf64_phdr& ph) { return {ph.p_paddr, ph.p_paddr + ph.p_memsz}; }

// As offsets from the output address: where the file bytes lie, and where they go.
span source(const elf64_phdr& ph) { return {ph.p_offset, ph.p_offset + ph.p_filesz}; }
span destination(const elf64_phdr& ph) {
    uint64_t at = ph.p_paddr - KERNEL_LINK_ADDRESS;
    return {at, at + ph.p_filesz};
}

placement_fault segment_fault(const elf64_phdr& ph, uint64_t image_size) {
    uint64_t end;
    if (ph.p_filesz && (__builtin_add_overflow(ph.p_offset, ph.p_filesz, &end) || end > image_size))
        return placement_fault::outside_image;
    if (ph.p_paddr < KERNEL_LINK_ADDRESS) return placement_fault::below_link_address;
    if (ph.p_memsz < ph.p_filesz || __builtin_add_overflow(ph.p_paddr, ph.p_memsz, &end))
        return placement_fault::bad_memory_range;
    // At or below its source, a destination lies inside the inflated image, never over
    // the loader behind it, and a forward copy within the segment reads each byte first.
    if (ph.p_filesz && destination(ph).begin > ph.p_offset) return placement_fault::copied_upwards;
    return placement_fault::none;
}

}  // namespace

placement_verdict check_placement(const elf64_phdr* table, uint16_t count, uint64_t image_size) {
    if (count > kMostProgramHeaders) return {placement_fault::too_many_headers, 0, 0, 0};
    uint64_t extent = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const elf64_phdr& b = table[i];
        if (!takes_part(b)) continue;
        if (placement_fault f = segment_fault(b, image_size); f != placement_fault::none)
            return {f, i, i, 0};
        const uint64_t end = memory(b).end - KERNEL_LINK_ADDRESS;
        if (end > kLargestKernelExtent) return {placement_fault::beyond_init_size, i, i, 0};
        if (end > extent) extent = end;
        // Each earlier segment is sound on its own by now: no range below wraps.
        for (uint16_t j = 0; j < i; ++j) {
            const elf64_phdr& a = table[j];
            if (!takes_part(a)) continue;
            // The kernel owns each memory range whole, its zero-filled tail included.
            if (overlaps(memory(a), memory(b))) return {placement_fault::overlaps, j, i, 0};
            // A copy must not land on bytes that a later copy has still to read.
            if (a.p_filesz && b.p_filesz && overlaps(destination(a), source(b)))
                return {placement_fault::overwrites_source, j, i, 0};
        }
    }
    return {placement_fault::none, 0, 0, extent};
}

}  // namespace boot
