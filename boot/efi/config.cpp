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

efi_status efi_invoke(uint64_t service, const efi_args& a) {
    // 64-bit firmware gets six words through efi_call. The thunk hands 32-bit firmware
    // five and a zeroed rest of its argument area, so further words may only be 0 there
    // (the attributes of a file Open are the case that needs it).
    const unsigned direct = a.is64 ? 6 : 5;
    if (a.count > EFI_MAX_ARG_WORDS) return EFI_INVALID_PARAMETER;
    for (unsigned i = direct; i < a.count; ++i)
        if (a.is64 || a.word[i] != 0) return EFI_INVALID_PARAMETER;
    uint64_t w[6] = {};
    for (unsigned i = 0; i < a.count && i < 6; ++i) w[i] = a.word[i];
    return efi_config_get()->call(service, w[0], w[1], w[2], w[3], w[4], w[5]);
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
