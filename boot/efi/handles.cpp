#include "boot/efi/handles.h"

#include "boot/efi/config.h"
#include "boot/efi/console.h"
#include "boot/efi/memory.h"
#include "boot/efi/protocols.h"

namespace boot {

efi_status efi_locate_handle_list(const efi_guid* protocol, uint64_t* list, uint64_t* count,
                                  const char* alloc_failure) {
    *list = 0;
    *count = 0;
    // A UINTN that 32-bit firmware reads and writes as its low half only.
    uint64_t size = 0;
    efi_status status = efi_boot_call(&efi_config_record::LocateHandle, ByProtocol, protocol,
                                      uint64_t(0), &size, uint64_t(0));
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    uint64_t buffer = 0;
    status = efi_boot_call(&efi_config_record::AllocatePool, uint64_t(EfiLoaderData), size,
                           efi_out(&buffer));
    if (status != EFI_SUCCESS) {
        if (alloc_failure) efi_print(alloc_failure);
        return status;
    }
    status = efi_boot_call(&efi_config_record::LocateHandle, ByProtocol, protocol, uint64_t(0),
                           &size, buffer);
    if (status != EFI_SUCCESS) {
        efi_free_pool(buffer);
        return status;
    }
    *list = buffer;
    *count = size / efi_handle_size();
    return EFI_SUCCESS;
}

}  // namespace boot
