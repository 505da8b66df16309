// File loading through the simple file system protocol. Every file of one load goes into
// a single run whose size is known before the first byte is read, straight to its place.
#include "boot/efi/files.h"

#include "boot/efi/config.h"
#include "boot/efi/console.h"
#include "boot/efi/file_names.h"
#include "boot/efi/memory.h"

extern "C" {
uint64_t efi_read_chunk_size = 0x100000;  // 1 MiB until "efi=nochunk"
}

namespace boot {

namespace {

void close_files(const efi_file_entry* files, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) efi_file_close_op(files[i].handle);
}

// Reads one file of `size` bytes to `dest`, in chunks of at most efi_read_chunk_size.
efi_status read_file(uint64_t handle, uint64_t size, uint8_t* dest) {
    uint64_t remaining = size;
    while (remaining) {
        uint64_t chunk = remaining < efi_read_chunk_size ? remaining : efi_read_chunk_size;
        uint64_t delivered = chunk;
        efi_status status = efi_file_read_op(handle, &delivered, dest);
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

efi_status efi_file_read_op(uint64_t handle, uint64_t* size, void* buffer) {
    return efi_member_call(handle, EFI_MEMBER(efi_file_protocol, Read), size, buffer);
}

efi_status efi_file_close_op(uint64_t handle) {
    return efi_member_call(handle, EFI_MEMBER(efi_file_protocol, Close));
}

efi_status efi_open_boot_volume(uint64_t loaded_image, uint64_t* root) {
    uint64_t device =
        efi_read_member(loaded_image, EFI_MEMBER(efi_loaded_image_protocol, DeviceHandle));
    uint64_t fs = 0;
    efi_status status = efi_boot_call(&efi_config_record::HandleProtocol, device,
                                      &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, efi_out(&fs));
    if (status != EFI_SUCCESS) {
        efi_print("Failed to handle fs_proto\n");
        return status;
    }
    uint64_t dir = 0;
    status =
        efi_member_call(fs, EFI_MEMBER(efi_simple_file_system_protocol, OpenVolume), efi_out(&dir));
    if (status != EFI_SUCCESS) {
        efi_print("Failed to open volume\n");
        return status;
    }
    *root = dir;
    return EFI_SUCCESS;
}

efi_status efi_file_open_size(uint64_t dir, const uint16_t* name, uint64_t* handle,
                              uint64_t* size) {
    uint64_t file = 0;
    efi_status status = efi_member_call(dir, EFI_MEMBER(efi_file_protocol, Open), efi_out(&file),
                                        name, efi_u64(EFI_FILE_MODE_READ), efi_u64(0));
    if (status != EFI_SUCCESS) {
        efi_print("Failed to open file: ");
        efi_print_utf16(name);
        efi_print("\n");
        return status;
    }
    *handle = file;

    const efi_member get_info = EFI_MEMBER(efi_file_protocol, GetInfo);
    uint64_t info_size = 0;
    status = efi_member_call(file, get_info, &EFI_FILE_INFO_ID, efi_out(&info_size), nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) {
        efi_print("Failed to get file info size\n");
        efi_file_close_op(file);
        // A firmware that answers success without a buffer has told no size; that must
        // not reach the caller as an opened file.
        return status == EFI_SUCCESS ? EFI_DEVICE_ERROR : status;
    }
    for (;;) {
        uint64_t info = 0;
        status = efi_boot_call(&efi_config_record::AllocatePool, uint64_t(EfiLoaderData), info_size,
                               efi_out(&info));
        if (status != EFI_SUCCESS) {
            efi_print("Failed to alloc mem for file info\n");
            efi_file_close_op(file);
            return status;
        }
        status = efi_member_call(file, get_info, &EFI_FILE_INFO_ID, &info_size, info);
        if (status == EFI_SUCCESS) *size = reinterpret_cast<const efi_file_info*>(info)->FileSize;
        efi_free_pool(info);
        if (status == EFI_BUFFER_TOO_SMALL) continue;  // info_size holds the new size
        if (status != EFI_SUCCESS) {
            efi_print("Failed to get initrd info\n");
            efi_file_close_op(file);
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

    uint64_t list = 0;
    efi_status status = efi_boot_call(&efi_config_record::AllocatePool, uint64_t(EfiLoaderData),
                                      count * sizeof(efi_file_entry), efi_out(&list));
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
        efi_file_close_op(files[i].handle);
    }

    efi_free_pool(list);
    *load_addr = block;
    *load_size = total;
    return EFI_SUCCESS;
}

}  // namespace boot
