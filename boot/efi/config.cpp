// The active configuration record and the width rules of every firmware call.
#include "boot/efi/config.h"

extern "C" {
boot::efi_config_record* efi_active_config;
uint64_t efi_sys_table;
}

namespace boot {

namespace {

template <class W>
void efi_fill_services(efi_config_record* record) {
    auto* st = reinterpret_cast<const efi_system_table<W>*>(record->system_table);
    record->text_output = st->ConOut;
    auto* bs = reinterpret_cast<const efi_boot_services<W>*>(uint64_t(st->BootServices));
    record->AllocatePages = bs->AllocatePages;
    record->FreePages = bs->FreePages;
    record->GetMemoryMap = bs->GetMemoryMap;
    record->AllocatePool = bs->AllocatePool;
    record->FreePool = bs->FreePool;
    record->HandleProtocol = bs->HandleProtocol;
    record->LocateHandle = bs->LocateHandle;
    record->ExitBootServices = bs->ExitBootServices;
}

}  // namespace

efi_status efi_config_setup(efi_config_record* record) {
    efi_active_config = record;
    efi_sys_table = record->system_table;
    auto* hdr = reinterpret_cast<const efi_table_header*>(record->system_table);
    if (hdr->Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;
    if (record->is64)
        efi_fill_services<uint64_t>(record);
    else
        efi_fill_services<uint32_t>(record);
    return EFI_SUCCESS;
}

efi_config_record* efi_config_get() { return efi_active_config; }

efi_status efi_invoke_words(uint64_t service, unsigned wide, unsigned count, const uint64_t* in) {
    const efi_config_record* c = efi_config_get();
    // 32-bit firmware takes a UINT64 as two words, low half first.
    uint64_t w[16] = {};
    unsigned n = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!c->is64 && (wide >> i & 1)) {
            w[n++] = in[i] & 0xffffffffu;
            w[n++] = in[i] >> 32;
        } else {
            w[n++] = in[i];
        }
    }
    // 64-bit firmware gets six words through efi_call. The thunk hands 32-bit firmware
    // five and a zeroed rest of its argument area, so further words may only be 0 there
    // (the attributes of a file Open are the case that needs it).
    for (unsigned i = c->is64 ? 6 : 5; i < n; ++i)
        if (c->is64 || w[i]) return EFI_INVALID_PARAMETER;
    return c->call(service, w[0], w[1], w[2], w[3], w[4], w[5]);
}

efi_status efi_invoke(uint64_t service, unsigned wide, uint64_t a1, uint64_t a2, uint64_t a3,
                      uint64_t a4, uint64_t a5, uint64_t a6) {
    const uint64_t w[6] = {a1, a2, a3, a4, a5, a6};
    return efi_invoke_words(service, wide, 6, w);
}

// Firmware records are packed; read their members without assuming alignment.
template <class T>
struct BOOT_PACKED efi_unaligned {
    T value;
};

uint64_t efi_read_member(uint64_t instance, efi_member m) {
    if (efi_config_get()->is64)
        return reinterpret_cast<const efi_unaligned<uint64_t>*>(instance + m.pos64)->value;
    return reinterpret_cast<const efi_unaligned<uint32_t>*>(instance + m.pos32)->value;
}

uint64_t efi_handle_size() { return efi_config_get()->is64 ? 8 : 4; }

uint64_t efi_handle_at(uint64_t buffer, uint64_t index) {
    return efi_read_member(buffer + index * efi_handle_size(), efi_member{0, 0});
}

}  // namespace boot
