// The conversion of a memory map into E820 entries over arbitrary descriptors, map sizes
// and strides, with an extension record of arbitrary size: nothing is read or written
// outside the map, the block and the record; at most 128 entries stay in the block; and
// merging keeps the bytes of every E820 type.
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "boot/efi/exit_boot.h"
#include "boot/efi/firmware.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

uint32_t reference_type(uint32_t t) {
    static const uint32_t table[] = {2, 1, 1, 1, 1, 2, 2, 1, 5, 3, 4, 2, 2, 2, 7};
    return t < 15 ? table[t] : 0;
}

}  // namespace

// Layout: [stride][extension entries, 2 bytes][copies][map bytes...]. The map bytes are
// repeated `copies` + 1 times, so that small inputs reach past 128 entries. Types are
// taken modulo 20 so that most descriptors are mapped; odd addresses are moved to touch
// the previous descriptor so that merges happen.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace boot;
    if (size < 4) return 0;
    const uint32_t stride = data[0];
    const uint64_t ext_entries = data[1] | data[2] << 8;
    const size_t copies = size_t(data[3]) + 1;
    data += 4;
    size -= 4;
    const size_t map_size = size * copies;

    auto* map = static_cast<uint8_t*>(std::malloc(map_size ? map_size : 1));
    for (size_t c = 0; c < copies; ++c) std::memcpy(map + c * size, data, size);
    size = map_size;
    std::map<uint32_t, uint64_t> bytes_by_type;
    if (stride >= sizeof(efi_memory_descriptor)) {
        uint64_t end = 0;
        for (uint64_t at = 0; at + stride <= size; at += stride) {
            auto* d = reinterpret_cast<efi_memory_descriptor*>(map + at);
            d->Type %= 20;
            if (d->PhysicalStart & 1) d->PhysicalStart = end;  // touch the previous one
            d->NumberOfPages &= 0xffff;
            end = d->PhysicalStart + d->NumberOfPages * 4096;
            if (uint32_t t = reference_type(d->Type)) bytes_by_type[t] += d->NumberOfPages * 4096;
        }
    }

    auto* bp = static_cast<boot_params*>(std::calloc(1, sizeof(boot_params)));
    const uint64_t address = reinterpret_cast<uint64_t>(map);
    bp->efi_info.efi_memmap = uint32_t(address);
    bp->efi_info.efi_memmap_hi = uint32_t(address >> 32);
    bp->efi_info.efi_memmap_size = uint32_t(size);
    bp->efi_info.efi_memdesc_size = stride;
    bp->e820_entries = 0xee;

    const uint64_t ext_size = ext_entries ? 16 + 20 * ext_entries : 0;
    auto* ext = static_cast<uint8_t*>(ext_size ? std::malloc(ext_size) : nullptr);
    efi_status status = efi_convert_memory_map(bp, reinterpret_cast<uint64_t>(ext), ext_size);

    if (status == EFI_SUCCESS) {
        check(bp->e820_entries <= 128);
        std::vector<e820_entry> all(bp->e820_map, bp->e820_map + bp->e820_entries);
        if (bp->hdr.setup_data) {
            check(bp->hdr.setup_data == reinterpret_cast<uint64_t>(ext));
            auto* record = reinterpret_cast<const setup_data*>(ext);
            check(bp->e820_entries == 128 && record->type == 1 && record->next == 0);
            check(record->len % 20 == 0 && 16 + record->len <= ext_size);
            auto* more = reinterpret_cast<const e820_entry*>(record->data);
            all.insert(all.end(), more, more + record->len / 20);
        }
        std::map<uint32_t, uint64_t> converted;
        for (const e820_entry& e : all) converted[e.type] += e.size;
        check(converted == bytes_by_type);
    } else {
        check(status == EFI_BUFFER_TOO_SMALL);
        check(bp->e820_entries == 0xee && bp->hdr.setup_data == 0);
    }
    std::free(ext);
    std::free(bp);
    std::free(map);
    return 0;
}
