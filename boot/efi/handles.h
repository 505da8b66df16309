// The handles that carry a protocol, as one pool buffer.
#pragma once

#include "boot/efi/firmware.h"

namespace boot {

// Asks LocateHandle for the size of the list, then fills a pool buffer of that size.
// *list is 0 unless a buffer is held afterwards (the caller gives it back with
// efi_free_pool); *count is the number of handles in it. The result is the first answer
// when that is not EFI_BUFFER_TOO_SMALL, otherwise the answer of the allocation or of the
// second call; `alloc_failure` (optional) is printed when the buffer cannot be had.
efi_status efi_locate_handle_list(const efi_guid* protocol, uint64_t* list, uint64_t* count,
                                  const char* alloc_failure);

}  // namespace boot
