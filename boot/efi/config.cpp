// The active configuration record and the width rules of every firmware call.
#include "boot/efi/config.h"

extern "C" {
boot::efi_config_record* efi_active_config;
uint64_t efi_sys_table;
}

namespace boot {

namespace {

// Where each boot service of the record comes from: its offset in the record and its
// position among the firmware's services, each one pointer wide behind the table header.
// One loop reads them at the width of the record's firmware (it is active by then).
struct service_source {
    uint8_t field;
    uint8_t index;
};
constexpr uint16_t kServicesStart = sizeof(efi_table_header);
constexpr uint8_t kNoIndex = 0xff;

// The position of a service that lies at the same index at both widths, else kNoIndex.
constexpr uint8_t service_index(efi_member m) {
    const unsigned index = (m.pos64 - kServicesStart) / 8u;
    return m.pos64 == kServicesStart + 8 * index && m.pos32 == kServicesStart + 4 * index
               ? uint8_t(index)
               : kNoIndex;
}

constexpr efi_member service_member(unsigned index) {
    return {uint16_t(kServicesStart + 8 * index), uint16_t(kServicesStart + 4 * index)};
}

constexpr service_source service(size_t field, efi_member m) {
    return {uint8_t(field), service_index(m)};
}
#define SERVICE(name) \
    service(offsetof(efi_config_record, name), EFI_MEMBER(efi_boot_services, name))
constexpr service_source kServices[] = {
    SERVICE(AllocatePages), SERVICE(FreePages),        SERVICE(GetMemoryMap),
    SERVICE(AllocatePool),  SERVICE(FreePool),         SERVICE(HandleProtocol),
    SERVICE(LocateHandle),  SERVICE(ExitBootServices),
};
#undef SERVICE

constexpr bool every_service_indexed() {
    for (const service_source& s : kServices)
        if (s.index == kNoIndex) return false;
    return true;
}
static_assert(every_service_indexed());

}  // namespace

efi_status efi_config_setup(efi_config_record* record) {
    efi_active_config = record;
    const uint64_t st = efi_sys_table = record->system_table;
    auto* hdr = reinterpret_cast<const efi_table_header*>(st);
    if (hdr->Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;
    record->text_output = efi_read_member(st, EFI_MEMBER(efi_system_table, ConOut));
    const uint64_t bs = efi_read_member(st, EFI_MEMBER(efi_system_table, BootServices));
    for (const service_source& s : kServices)
        *reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(record) + s.field) =
            efi_read_member(bs, service_member(s.index));
    return EFI_SUCCESS;
}

efi_config_record* efi_config_get() { return efi_active_config; }

efi_status efi_invoke_words(uint64_t service, unsigned wide, unsigned count, const uint64_t* in) {
    const efi_config_record* c = efi_config_get();
    // 32-bit firmware takes a UINT64 as two words, low half first.
    uint64_t w[EFI_CALL_MAX_WORDS] = {};  // as many as efi_wide_mask lets a list have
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
    // five and three zeros, so the sixth to eighth words may only be 0 there (the
    // attributes of a file Open are the case that needs it); no list has more words
    // (efi_wide_mask).
    for (unsigned i = c->is64 ? 6 : 5; i < n; ++i)
        if (c->is64 || w[i]) return EFI_INVALID_PARAMETER;
    return c->call(service, w[0], w[1], w[2], w[3], w[4], w[5]);
}

efi_status efi_invoke(uint64_t service, unsigned wide, uint64_t a1, uint64_t a2, uint64_t a3,
                      uint64_t a4, uint64_t a5, uint64_t a6) {
    const uint64_t w[6] = {a1, a2, a3, a4, a5, a6};
    return efi_invoke_words(service, wide, 6, w);
}

efi_status efi_invoke_member(uint64_t instance, efi_member member, unsigned wide, uint64_t a2,
                             uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6) {
    return efi_invoke(efi_read_member(instance, member), wide, instance, a2, a3, a4, a5, a6);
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
