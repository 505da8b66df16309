/*
 * Fetches a protocol's handles in two LocateHandle calls, size first and then contents, and hands
 * over the pool buffer only after the second succeeds.
 */
#include "boot/efi/handles.h"

#include "boot/efi/config.h"
#include "boot/efi/console.h"
#include "boot/efi/services.h"

namespace boot {

efi_status efi_locate_handle_list(const efi_guid* protocol, uint64_t* list, uint64_t* count,
                                  const char* alloc_failure) {
    *list = 0;
    *count = 0;
    uint64_t size = 0;  // no buffer yet: the size query
    efi_status status = efi_locate_handle(protocol, &size, 0);
    // EFI_SUCCESS would also return here, with list and count still 0.
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    uint64_t buffer;
    status = efi_allocate_pool(size, &buffer);
    if (status != EFI_SUCCESS) {
        if (alloc_failure) efi_print(alloc_failure);
        return status;
    }
    // Rewrites size to the bytes filled, so 24 bytes of 8-byte handles count as 3.
    status = efi_locate_handle(protocol, &size, buffer);
    if (status != EFI_SUCCESS) {
        efi_free_pool(buffer);
        return status;
    }
    *list = buffer;
    *count = size / efi_handle_size();
    return EFI_SUCCESS;
}

}  // namespace boot
