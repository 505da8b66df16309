// Page-level memory of the EFI stub: the firmware memory map, runs of pages at addresses
// the stub chooses (lowest fit, or highest below a limit), and the move of the image to
// its preferred address. Every allocation is EfiLoaderData; every page run is requested
// with AllocateAddress.
#pragma once

#include "boot/efi/firmware.h"

namespace boot {

// Reads the memory map into a pool buffer that then belongs to the caller. map_size ends
// as the bytes the firmware filled; version, key and the buffer's own size are optional
// (null: not written). With `room`, the buffer also holds that many more descriptors of
// the size the firmware reports beyond the map it holds.
efi_status efi_read_memory_map(uint64_t* map, uint64_t* map_size, uint64_t* desc_size,
                               uint32_t* desc_version, uint64_t* key,
                               uint64_t* buffer_size = nullptr, uint64_t room = 0);
// The first conventional range of the map that holds the aligned run.
efi_status efi_alloc_low_pages(uint64_t size, uint64_t align, uint64_t* addr);
// The highest aligned run whose requested bytes end at or below `limit`.
efi_status efi_alloc_high_pages(uint64_t size, uint64_t align, uint64_t* addr, uint64_t limit);
// Gives back the pages that hold `size` bytes at `addr`; nothing for a size of 0.
void efi_free_pages(uint64_t size, uint64_t addr);
// Moves the image to `preferred`, or, when that is taken, to the lowest aligned fit at or
// above the loader's lowest output address and below 4 GiB, and stores the new address in
// *image_addr.
efi_status efi_relocate_kernel(uint64_t* image_addr, uint64_t image_size, uint64_t alloc_size,
                               uint64_t preferred, uint64_t align);

// Pages that hold `size` bytes.
constexpr uint64_t efi_size_to_pages(uint64_t size) {
    return size / EFI_PAGE_SIZE + (size % EFI_PAGE_SIZE != 0);
}

}  // namespace boot
