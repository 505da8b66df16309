// The EFI configuration record and the one way the stub reaches the firmware.
//
// Every firmware service goes through the record's `call` entry: efi_call for 64-bit
// firmware, efi64_thunk for 32-bit firmware (host tests put a dispatcher into test code
// there). The templates at the end are the only place that knows the rules of a call on
// either width: where a member lies, how wide a handle is, that a UINT64 argument is two
// arguments for 32-bit firmware, and that an output the firmware fills with 32 bits must
// be cleared first. Callers reach them through the typed wrapper of each service
// (services.h).
#pragma once

#include "boot/efi/config_layout.h"
#include "boot/efi/firmware.h"

namespace boot {

// The call entry: the service's address, then its arguments as machine words. Every
// caller passes six words; the unused ones are 0.
using efi_call_entry = uint64_t (*)(uint64_t service, uint64_t a1, uint64_t a2, uint64_t a3,
                                    uint64_t a4, uint64_t a5, uint64_t a6);

// Packed for the entry assembly; every record lies on an 8-byte boundary, where the call
// layer reads its service fields as aligned words.
struct BOOT_PACKED efi_config_record {
    uint64_t image_handle;
    uint64_t system_table;
    uint64_t AllocatePool;
    uint64_t AllocatePages;
    uint64_t GetMemoryMap;
    uint64_t FreePool;
    uint64_t FreePages;
    uint64_t LocateHandle;
    uint64_t HandleProtocol;
    uint64_t ExitBootServices;
    uint64_t text_output;
    efi_call_entry call;
    uint8_t is64;
};
BOOT_ASSERT_SIZE(efi_config_record, EFI_CONFIG_SIZE);
BOOT_ASSERT_OFFSET(efi_config_record, image_handle, EFI_CONFIG_IMAGE_HANDLE);
BOOT_ASSERT_OFFSET(efi_config_record, system_table, EFI_CONFIG_SYSTEM_TABLE);
BOOT_ASSERT_OFFSET(efi_config_record, AllocatePool, EFI_CONFIG_ALLOCATE_POOL);
BOOT_ASSERT_OFFSET(efi_config_record, AllocatePages, EFI_CONFIG_ALLOCATE_PAGES);
BOOT_ASSERT_OFFSET(efi_config_record, GetMemoryMap, EFI_CONFIG_GET_MEMORY_MAP);
BOOT_ASSERT_OFFSET(efi_config_record, FreePool, EFI_CONFIG_FREE_POOL);
BOOT_ASSERT_OFFSET(efi_config_record, FreePages, EFI_CONFIG_FREE_PAGES);
BOOT_ASSERT_OFFSET(efi_config_record, LocateHandle, EFI_CONFIG_LOCATE_HANDLE);
BOOT_ASSERT_OFFSET(efi_config_record, HandleProtocol, EFI_CONFIG_HANDLE_PROTOCOL);
BOOT_ASSERT_OFFSET(efi_config_record, ExitBootServices, EFI_CONFIG_EXIT_BOOT_SERVICES);
BOOT_ASSERT_OFFSET(efi_config_record, text_output, EFI_CONFIG_TEXT_OUTPUT);
BOOT_ASSERT_OFFSET(efi_config_record, call, EFI_CONFIG_CALL);
BOOT_ASSERT_OFFSET(efi_config_record, is64, EFI_CONFIG_IS64);

}  // namespace boot

extern "C" {
// The loader's two static records (firmware_call.S); `call` holds the entry's distance
// from entry32 until the entry path adds the loader's running address.
extern boot::efi_config_record efi32_config_record;
extern boot::efi_config_record efi64_config_record;
// The record chosen by the entry that ran (an address; 0 in the image).
extern uint64_t efi_entry_config;
// The record last made active by efi_config_setup, and a copy of its system table.
extern boot::efi_config_record* efi_active_config;
extern uint64_t efi_sys_table;

// The call entries and the thunk's halves (firmware_call.S).
uint64_t efi_call(uint64_t service, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                  uint64_t a6);
uint64_t efi64_thunk(uint64_t service, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                     uint64_t a5, uint64_t a6);
void efi_enter32();
void efi_exit32();
extern uint8_t efi32_fw_gdtr[10];
extern uint8_t efi_thunk_saved_gdtr[10];
extern uint64_t efi_thunk_resume;
extern uint64_t efi_thunk_gdt[6];

// 32-bit firmware status to its 64-bit form: bits 28-31 move to bits 60-63
// (efi_status.S; the thunk uses it, host tests run it directly).
uint64_t efi_widen_status(uint32_t status);
}

namespace boot {

// Makes the record active, checks the system table's signature and fills the service
// fields and text_output from the firmware's tables. EFI_INVALID_PARAMETER when the
// signature is wrong; the service fields are then left as they were.
efi_status efi_config_setup(efi_config_record* record);
efi_config_record* efi_config_get();

// --- Arguments of a firmware call.

// A UINT64 argument (not a pointer, not a UINTN): two words for 32-bit firmware.
struct efi_u64 {
    explicit constexpr efi_u64(uint64_t v) : value(v) {}
    uint64_t value;
};
// The address of a UINTN, handle or pointer output: cleared here, because 32-bit firmware
// writes only its low half.
struct efi_out {
    explicit efi_out(uint64_t* v) : var(v) {}
    uint64_t* var;
};

// The machine word of one argument. An output is cleared here, before the call.
inline uint64_t efi_word(uint64_t w) { return w; }
template <class T>
inline uint64_t efi_word(T* p) {
    return reinterpret_cast<uint64_t>(p);
}
inline uint64_t efi_word(decltype(nullptr)) { return 0; }
inline uint64_t efi_word(efi_u64 v) { return v.value; }
inline uint64_t efi_word(efi_out o) {
    *o.var = 0;
    return reinterpret_cast<uint64_t>(o.var);
}

// The most words an entry hands the firmware: efi_call six, the thunk five and then three
// zeros, the rest of its 32-byte argument area.
constexpr unsigned EFI_CALL_MAX_WORDS = 8;

// Bit i: argument i is a UINT64, which 32-bit firmware takes as two words.
template <class T>
inline constexpr unsigned efi_wide = 0;
template <>
inline constexpr unsigned efi_wide<efi_u64> = 1;
template <class... A>
constexpr unsigned efi_wide_mask() {
    // Every call site builds its mask here, for the whole list (a member's with its This).
    // A list of up to six reaches efi_invoke_words padded with zeros to six.
    static_assert(
        (sizeof...(A) < 6 ? 6 : sizeof...(A)) + (0u + ... + efi_wide<A>) <= EFI_CALL_MAX_WORDS,
        "no call entry takes more than eight words, counting a UINT64 as two");
    const unsigned wide[] = {efi_wide<A>..., 0};
    unsigned mask = 0;
    for (unsigned i = 0; i < sizeof...(A); ++i) mask |= wide[i] << i;
    return mask;
}

// Calls `service` through the active record's entry with `count` argument words, split
// for 32-bit firmware as `wide` says. An argument list that the entry cannot deliver gives
// EFI_INVALID_PARAMETER without a firmware call.
efi_status efi_invoke_words(uint64_t service, unsigned wide, unsigned count, const uint64_t* w);
// The same for up to six words (0 when unused) in registers: each call site stays a few
// moves.
efi_status efi_invoke(uint64_t service, unsigned wide, uint64_t a1, uint64_t a2, uint64_t a3,
                      uint64_t a4, uint64_t a5, uint64_t a6);

// The value of a member that is one pointer wide (a service address, a handle, a
// pointer field): eight bytes at its 64-bit position or four at its 32-bit one.
uint64_t efi_read_member(uint64_t instance, efi_member m);
// Handle `index` of a handle buffer: handles are one pointer wide.
uint64_t efi_handle_at(uint64_t buffer, uint64_t index);
uint64_t efi_handle_size();

template <class... A>
efi_status efi_call_service(uint64_t service, A... args) {
    if constexpr (sizeof...(A) <= 6) {
        const uint64_t w[6] = {efi_word(args)...};
        return efi_invoke(service, efi_wide_mask<A...>(), w[0], w[1], w[2], w[3], w[4], w[5]);
    } else {
        const uint64_t w[] = {efi_word(args)...};
        return efi_invoke_words(service, efi_wide_mask<A...>(), sizeof...(A), w);
    }
}

// A boot service, named by its field in the record.
template <class... A>
efi_status efi_boot_call(uint64_t efi_config_record::*service, A... args) {
    return efi_call_service(efi_config_get()->*service, args...);
}

// efi_invoke on the service at `member` of `instance`, with the instance as the first word:
// one call at each member call site instead of a read and a call.
efi_status efi_invoke_member(uint64_t instance, efi_member member, unsigned wide, uint64_t a2,
                             uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6);

// A member of a protocol instance, called with the instance as `This`.
template <class... A>
efi_status efi_member_call(uint64_t instance, efi_member member, A... args) {
    if constexpr (sizeof...(A) <= 5) {
        const uint64_t w[5] = {efi_word(args)...};
        return efi_invoke_member(instance, member, efi_wide_mask<uint64_t, A...>(), w[0], w[1],
                                 w[2], w[3], w[4]);
    } else {
        return efi_call_service(efi_read_member(instance, member), instance, args...);
    }
}

}  // namespace boot
