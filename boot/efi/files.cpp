// File loading through the simple file system protocol. Every file of one load goes into
// a single run whose size is known before the first byte is read, straight to its place.
#include "boot/efi/files.h"

#include "boot/efi/config.h"
#include "boot/efi/console.h"
#include "boot/efi/file_names.h"
#include "boot/efi/memory.h"
#include "boot/efi/services.h"

extern "C" {
// Kept whole under link-time optimisation: the option parser writes it from another unit.
[[gnu::used]] uint64_t efi_read_chunk_size = 0x100000;  // 1 MiB until "efi=nochunk"
}

namespace boot {

namespace {

void close_files(const efi_file_entry* files, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) efi_file_close(files[i].handle);
}

// Reads one file of `size` bytes to `dest`, in chunks of at most efi_read_chunk_size.
efi_status read_file(uint64_t handle, uint64_t size, uint8_t* dest) {
    uint64_t remaining = size;
    while (remaining) {
        uint64_t chunk = remaining < efi_read_chunk_size ? remaining : efi_read_chunk_size;
        uint64_t delivered = chunk;
        efi_status status = efi_file_read(handle, &delivered, dest);
        if (status != EFI_SUCCESS) return status;
        // A file that ends before its reported size would be asked forever.
        if (delivered == 0) return EFI_END_OF_FILE;
        if (delivered > chunk) delivered = chunk;
        dest += delivered;
        remaining -= delivered;
    }
    return EFI_SUCCESS;
}

}  // namespace

efi_status efi_open_boot_volume(uint64_t loaded_image, uint64_t* root) {
    uint64_t device =
        efi_read_member(loaded_image, EFI_MEMBER(efi_loaded_image_protocol, DeviceHandle));
    uint64_t fs;
    efi_status status = efi_handle_protocol(device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs);
    if (status != EFI_SUCCESS) {
        efi_print("Failed to handle fs_proto\n");
        return status;
    }
    uint64_t dir;
    status = efi_open_volume(fs, &dir);
    if (status != EFI_SUCCESS) {
        efi_print("Failed to open volume\n");
        return status;
    }
    *root = dir;
    return EFI_SUCCESS;
}

efi_status efi_file_open_size(uint64_t dir, const uint16_t* name, uint64_t* handle,
                              uint64_t* size) {
    uint64_t file;
    efi_status status = efi_file_open(dir, name, &file);
    if (status != EFI_SUCCESS) {
        efi_print("Failed to open file: ");
        efi_print_utf16(name);
        efi_print("\n");
        return status;
    }
    *handle = file;

    uint64_t info_size = 0;  // no buffer yet: the size query
    status = efi_file_get_info(file, &info_size, 0);
    if (status != EFI_BUFFER_TOO_SMALL) {
        efi_print("Failed to get file info size\n");
        efi_file_close(file);
        // A firmware that answers success without a buffer has told no size; that must
        // not reach the caller as an opened file.
        return status == EFI_SUCCESS ? EFI_DEVICE_ERROR : status;
    }
    for (;;) {
        uint64_t info;
        status = efi_allocate_pool(info_size, &info);
        if (status != EFI_SUCCESS) {
            efi_print("Failed to alloc mem for file info\n");
            efi_file_close(file);
            return status;
        }
        status = efi_file_get_info(file, &info_size, info);
        if (status == EFI_SUCCESS) *size = reinterpret_cast<const efi_file_info*>(info)->FileSize;
        efi_free_pool(info);
        if (status == EFI_BUFFER_TOO_SMALL) continue;  // info_size holds the new size
        if (status != EFI_SUCCESS) {
            efi_print("Failed to get initrd info\n");
            efi_file_close(file);
        }
        return status;
    }
}

efi_status efi_load_cmdline_files(uint64_t loaded_image, const char* cmdline, const char* option,
                                  uint64_t limit, uint64_t* load_addr, uint64_t* load_size) {
    if (!load_addr || !load_size) return EFI_INVALID_PARAMETER;
    *load_addr = 0;
    *load_size = 0;
    if (!cmdline || !*cmdline) return EFI_SUCCESS;

    const uint64_t count = efi_count_file_options(cmdline, option);
    if (count == 0) return EFI_SUCCESS;

    uint64_t list;
    efi_status status = efi_allocate_pool(count * sizeof(efi_file_entry), &list);
    if (status != EFI_SUCCESS) {
        efi_print("EFI stub: ERROR: Failed to alloc mem for file handle list\n");
        return status;
    }
    auto* files = reinterpret_cast<efi_file_entry*>(list);

    uint64_t root = 0, total = 0;
    const char* from = cmdline;
    for (uint64_t i = 0; i < count; ++i) {
        uint16_t name[EFI_FILE_NAME_UNITS];
        from = efi_scan_file_name(efi_find_file_option(from, option), name);
        if (i == 0) {
            status = efi_open_boot_volume(loaded_image, &root);
            if (status != EFI_SUCCESS) {
                efi_free_pool(list);
                return status;
            }
        }
        status = efi_file_open_size(root, name, &files[i].handle, &files[i].size);
        if (status != EFI_SUCCESS) {
            close_files(files, 0, i);
            efi_free_pool(list);
            return status;
        }
        // Sizes that add up beyond the address space can never fit below any limit.
        if (__builtin_add_overflow(total, files[i].size, &total)) total = ~0ull;
    }

    if (total == 0) {
        close_files(files, 0, count);
        efi_free_pool(list);
        return EFI_SUCCESS;
    }

    uint64_t block = 0;
    status = efi_alloc_high_pages(total, EFI_PAGE_SIZE, &block, limit);
    if (status != EFI_SUCCESS) {
        efi_print("EFI stub: ERROR: Failed to alloc highmem for files\n");
        close_files(files, 0, count);
        efi_free_pool(list);
        return status;
    }

    auto* dest = reinterpret_cast<uint8_t*>(block);
    for (uint64_t i = 0; i < count; ++i) {
        status = read_file(files[i].handle, files[i].size, dest);
        if (status != EFI_SUCCESS) {
            efi_print("EFI stub: ERROR: Failed to read file\n");
            efi_free_pages(total, block);
            close_files(files, i, count);
            efi_free_pool(list);
            return status;
        }
        dest += files[i].size;
        efi_file_close(files[i].handle);
    }

    efi_free_pool(list);
    *load_addr = block;
    *load_size = total;
    return EFI_SUCCESS;
}

}  // namespace boot
