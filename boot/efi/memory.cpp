// The stub's page allocators. The firmware never chooses an address: the stub walks the
// map itself and asks for exactly the run it picked.
#include "boot/efi/memory.h"

#include "boot/efi/config.h"
#include "boot/efi/console.h"
#include "boot/efi/services.h"
#include "boot/layout.h"
#include "boot/string.h"

namespace boot {

namespace {

// Room for 32 descriptors of 40 bytes; every request adds one spare descriptor.
constexpr uint64_t kInitialMapSize = 32 * sizeof(efi_memory_descriptor);
constexpr uint64_t kSpareDescriptor = sizeof(efi_memory_descriptor);

struct efi_map {
    uint64_t buffer = 0;
    uint64_t size = 0;
    uint64_t desc_size = 0;

    // A fresh map, without key and version; the caller gives the buffer back.
    efi_status read() { return efi_read_memory_map(&buffer, &size, &desc_size, nullptr, nullptr); }
    // A stride shorter than the record would read each descriptor past its own bytes and
    // the last one past the map: such a map offers nothing.
    uint64_t count() const {
        return desc_size >= sizeof(efi_memory_descriptor) ? size / desc_size : 0;
    }
    const efi_memory_descriptor* at(uint64_t i) const {
        return reinterpret_cast<const efi_memory_descriptor*>(buffer + i * desc_size);
    }
    // A conventional range with at least `pages` pages: its start and its end in bytes,
    // lowered to `limit`.
    bool usable(uint64_t i, uint64_t pages, uint64_t limit, uint64_t* start, uint64_t* end) const {
        const efi_memory_descriptor* d = at(i);
        if (d->Type != EfiConventionalMemory || d->NumberOfPages < pages) return false;
        *start = d->PhysicalStart;
        // A range that would pass the top of the address space ends there.
        if (d->NumberOfPages > (~0ull - *start) / EFI_PAGE_SIZE)
            *end = ~0ull;
        else
            *end = *start + d->NumberOfPages * EFI_PAGE_SIZE;
        if (*end > limit) *end = limit;
        return true;
    }
};

uint64_t efi_page_align(uint64_t align) { return align < EFI_PAGE_SIZE ? EFI_PAGE_SIZE : align; }

}  // namespace

// Out of line: the map read and the retry of exit_boot each inlined their own call.
__attribute__((noinline)) efi_status efi_get_memory_map(uint64_t buffer, uint64_t* map_size,
                                                        uint64_t* desc_size, uint32_t* desc_version,
                                                        uint64_t* key) {
    return efi_boot_call(&efi_config_record::GetMemoryMap, map_size, buffer, efi_out(key),
                         efi_out(desc_size), desc_version);
}

efi_status efi_read_memory_map(uint64_t* map, uint64_t* map_size, uint64_t* desc_size,
                               uint32_t* desc_version, uint64_t* key, uint64_t* buffer_size,
                               uint64_t room) {
    *map_size = kInitialMapSize;
    uint64_t buffer = 0;
    // The caller's room in bytes, known once the firmware has told its descriptor size.
    uint64_t extra = 0;
    for (;;) {
        *map_size += kSpareDescriptor + extra;
        const uint64_t allocated = *map_size;
        efi_status status = efi_allocate_pool(allocated, &buffer);
        if (status != EFI_SUCCESS) return status;
        uint64_t local_key;
        uint32_t version = 0;
        status = efi_get_memory_map(buffer, map_size, desc_size, &version, &local_key);
        extra = room * *desc_size;
        // The firmware has stored the size it needs, or the bytes it filled, in *map_size.
        if (status == EFI_BUFFER_TOO_SMALL ||
            (status == EFI_SUCCESS && allocated - *map_size < extra)) {
            efi_free_pool(buffer);
            continue;
        }
        if (status != EFI_SUCCESS) {
            efi_free_pool(buffer);
            return status;
        }
        if (key) *key = local_key;
        if (desc_version) *desc_version = version;
        if (buffer_size) *buffer_size = allocated;
        *map = buffer;
        return EFI_SUCCESS;
    }
}

namespace {

// The first range in map order that holds the aligned run from `floor` on, ending at or
// below `limit`.
efi_status efi_alloc_low_pages_from(uint64_t size, uint64_t align, uint64_t floor, uint64_t limit,
                                    uint64_t* addr) {
    efi_map map;
    efi_status status = map.read();
    if (status != EFI_SUCCESS) return status;
    align = efi_page_align(align);
    const uint64_t pages = efi_size_to_pages(size);

    status = EFI_NOT_FOUND;
    for (uint64_t i = 0; i < map.count(); ++i) {
        uint64_t start, end;
        if (!map.usable(i, pages, limit, &start, &end)) continue;
        uint64_t from = start > floor ? start : floor;
        uint64_t candidate, candidate_end;
        if (__builtin_add_overflow(from, align - 1, &candidate)) continue;
        candidate &= ~(align - 1);
        if (__builtin_add_overflow(candidate, size, &candidate_end) || candidate_end > end)
            continue;
        if (efi_allocate_pages_at(candidate, pages) == EFI_SUCCESS) {
            *addr = candidate;
            status = EFI_SUCCESS;
            break;
        }
    }
    efi_free_pool(map.buffer);
    return status;
}

}  // namespace

efi_status efi_alloc_low_pages(uint64_t size, uint64_t align, uint64_t* addr) {
    // Address 0 is never handed out: a range that starts there is taken from 8 on, which
    // aligns up to the alignment itself.
    return efi_alloc_low_pages_from(size, align, 8, ~0ull, addr);
}

efi_status efi_alloc_high_pages(uint64_t size, uint64_t align, uint64_t* addr, uint64_t limit) {
    efi_map map;
    efi_status status = map.read();
    if (status != EFI_SUCCESS) return status;
    align = efi_page_align(align);
    const uint64_t pages = efi_size_to_pages(size);
    // After a refusal only places below the refused one count. For a size of 0 the walk
    // would otherwise find the refused address again and never end.
    uint64_t below = ~0ull;

    for (;;) {
        uint64_t best = 0;
        for (uint64_t i = 0; i < map.count(); ++i) {
            uint64_t start, end;
            if (!map.usable(i, pages, limit, &start, &end)) continue;
            uint64_t needed_end;
            if (__builtin_add_overflow(start, size, &needed_end) || needed_end > end) continue;
            uint64_t candidate = (end - size) & ~(align - 1);
            if (candidate < start || candidate == 0 || candidate >= below) continue;
            if (candidate > best) best = candidate;
        }
        if (best == 0) {
            status = EFI_NOT_FOUND;
            break;
        }
        if (efi_allocate_pages_at(best, pages) == EFI_SUCCESS) {
            *addr = best;
            status = EFI_SUCCESS;
            break;
        }
        limit = best;
        below = best;
    }
    efi_free_pool(map.buffer);
    return status;
}

void efi_free_pages(uint64_t size, uint64_t addr) {
    if (size == 0) return;
    efi_free_pages_at(addr, efi_size_to_pages(size));
}

efi_status efi_relocate_kernel(uint64_t* image_addr, uint64_t image_size, uint64_t alloc_size,
                               uint64_t preferred, uint64_t align) {
    if (!image_size || !image_addr || !alloc_size || image_size > alloc_size)
        return EFI_INVALID_PARAMETER;

    uint64_t new_addr = preferred;
    efi_status status = efi_allocate_pages_at(preferred, efi_size_to_pages(alloc_size));
    if (status != EFI_SUCCESS) {
        // The loader inflates at the image's own address when that is aligned and not below
        // its lowest output address, so there the run holds everything it writes; and below
        // 4 GiB, for code32_start holds 32 bits.
        status =
            efi_alloc_low_pages_from(alloc_size, align, KERNEL_LINK_ADDRESS, 1ull << 32, &new_addr);
        if (status != EFI_SUCCESS) {
            efi_print("EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    memcpy(reinterpret_cast<void*>(new_addr), reinterpret_cast<const void*>(*image_addr),
           image_size);
    *image_addr = new_addr;
    return EFI_SUCCESS;
}

}  // namespace boot
