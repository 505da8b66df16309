#include "boot/efi/exit_boot.h"

#include "boot/efi/config.h"
#include "boot/efi/memory.h"
#include "boot/efi/services.h"
#include "boot/string.h"

namespace boot {

namespace {

constexpr uint32_t kAltMemKAfterExit = 32768;
constexpr uint64_t kExtHeader = sizeof(setup_data);
// Descriptors by which the map may grow between a refused ExitBootServices and the retry,
// which can allocate nothing: an event that allocates in between usually adds one or two.
constexpr uint64_t kRetryRoom = 8;

uint64_t ext_bytes(uint64_t entries) { return kExtHeader + sizeof(e820_entry) * entries; }

// E820 type of a UEFI memory type; 0 for a type that gives no entry.
uint32_t e820_type(uint32_t efi_type) {
    static constexpr uint8_t table[] = {
        E820_RESERVED, E820_RAM,      E820_RAM,      E820_RAM,      E820_RAM,
        E820_RESERVED, E820_RESERVED, E820_RAM,      E820_UNUSABLE, E820_ACPI,
        E820_NVS,      E820_RESERVED, E820_RESERVED, E820_RESERVED, E820_PMEM,
    };
    return efi_type < sizeof table ? table[efi_type] : 0;
}

}  // namespace

void efi_append_setup_data(boot_params* bp, uint64_t record) {
    if (!bp->hdr.setup_data) {
        bp->hdr.setup_data = record;
        return;
    }
    auto* last = reinterpret_cast<setup_data*>(bp->hdr.setup_data);
    while (last->next) last = reinterpret_cast<setup_data*>(last->next);
    last->next = record;
}

efi_status efi_convert_memory_map(boot_params* bp, uint64_t ext, uint64_t ext_size) {
    const efi_boot_info& info = bp->efi_info;
    const uint64_t stride = info.efi_memdesc_size;
    // A stride below the record's size would read the last descriptor past the map.
    const uint64_t count =
        stride >= sizeof(efi_memory_descriptor) ? info.efi_memmap_size / stride : 0;
    const uint64_t map = info.efi_memmap | uint64_t(info.efi_memmap_hi) << 32;

    e820_entry* next = bp->e820_map;
    e820_entry* prev = nullptr;
    uint64_t written = 0;
    for (uint64_t i = 0; i < count; ++i) {
        auto* d = reinterpret_cast<const efi_memory_descriptor*>(map + i * stride);
        const uint32_t type = e820_type(d->Type);
        if (!type) continue;
        const uint64_t size = d->NumberOfPages * EFI_PAGE_SIZE;
        // The map is not sorted: only a direct successor of the previous entry merges.
        if (prev && prev->type == type && prev->addr + prev->size == d->PhysicalStart) {
            prev->size += size;
            continue;
        }
        if (written == EFI_E820_MAX_IN_BLOCK) {
            // The rest of the map gives at most one entry per descriptor.
            if (!ext || ext_size < ext_bytes(count - i)) return EFI_BUFFER_TOO_SMALL;
            next = reinterpret_cast<e820_entry*>(ext + kExtHeader);
        }
        next->addr = d->PhysicalStart;
        next->size = size;
        next->type = type;
        prev = next++;
        ++written;
    }
    if (written > EFI_E820_MAX_IN_BLOCK) {
        auto* record = reinterpret_cast<setup_data*>(ext);
        record->next = 0;
        record->type = SETUP_E820_EXT;
        record->len = uint32_t(sizeof(e820_entry) * (written - EFI_E820_MAX_IN_BLOCK));
        efi_append_setup_data(bp, ext);
        written = EFI_E820_MAX_IN_BLOCK;
    }
    bp->e820_entries = uint8_t(written);
    return EFI_SUCCESS;
}

efi_status exit_boot(boot_params* bp, uint64_t image_handle, bool is64, bool* services_ended) {
    *services_ended = false;
    uint64_t previous = 0, ext = 0, ext_size = 0;
    uint64_t map = 0, map_size = 0, desc_size = 0, key = 0, room = 0;
    uint32_t version = 0;
    bool refused = false;
    for (;;) {
        efi_status status;
        if (!refused) {
            status =
                efi_read_memory_map(&map, &map_size, &desc_size, &version, &key, &room, kRetryRoom);
        } else {
            // Once ExitBootServices has been called, firmware up to UEFI 2.8 allows no service
            // but GetMemoryMap and ExitBootServices: the map is read again into its own
            // buffer, and the extension record must already be large enough.
            map_size = room;
            status = efi_get_memory_map(map, &map_size, &desc_size, &version, &key);
        }
        if (status != EFI_SUCCESS) return status;
        // The extension record takes every descriptor that the buffer holds beyond 128, so
        // any map that the retry reads into the same buffer fits it too.
        const uint64_t held = desc_size ? room / desc_size : 0;

        if (held > previous && held > EFI_E820_MAX_IN_BLOCK) {
            // After a refusal only a descriptor size smaller than before gets here.
            if (refused) return EFI_BUFFER_TOO_SMALL;
            // A fresh map then: the pool allocation has changed it.
            if (ext) efi_free_pool(ext);
            ext = 0;
            ext_size = ext_bytes(held - EFI_E820_MAX_IN_BLOCK);
            status = efi_allocate_pool(ext_size, &ext);
            efi_free_pool(map);
            if (status != EFI_SUCCESS) return status;
            previous = held;
            continue;
        }

        efi_boot_info& info = bp->efi_info;
        memcpy(info.efi_loader_signature, is64 ? "EL64" : "EL32", 4);
        info.efi_systab = uint32_t(efi_sys_table);
        info.efi_systab_hi = uint32_t(efi_sys_table >> 32);
        info.efi_memdesc_size = uint32_t(desc_size);
        info.efi_memdesc_version = version;
        info.efi_memmap = uint32_t(map);
        info.efi_memmap_hi = uint32_t(map >> 32);
        info.efi_memmap_size = uint32_t(map_size);

        status = efi_exit_boot_services(image_handle, key);
        if (status != EFI_SUCCESS) {
            // A stale key: one more try, on a map read afresh.
            if (refused) return status;
            refused = true;
            continue;
        }
        *services_ended = true;
        bp->alt_mem_k = kAltMemKAfterExit;
        return efi_convert_memory_map(bp, ext, ext_size);
    }
}

}  // namespace boot
