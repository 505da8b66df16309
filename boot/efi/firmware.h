// The few UEFI records the stub reads, declared once for both firmware widths.
//
// Each record is a template over W, the firmware's pointer width: uint64_t for 64-bit
// firmware, uint32_t for 32-bit firmware, where pointers, handles and UINTN values are
// four bytes wide. Only the records and members the stub uses are spelled out; the
// positions follow the UEFI specification and are checked below for both widths.
#pragma once

#include "boot/base.h"

namespace boot {

using efi_status = uint64_t;

// Status values in their 64-bit form. 32-bit firmware answers are widened before any
// caller sees them (efi_widen_status), so callers compare against these on both widths.
constexpr efi_status EFI_ERROR_BIT = 0x8000000000000000ull;
constexpr efi_status EFI_SUCCESS = 0;
constexpr efi_status EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr efi_status EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr efi_status EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr efi_status EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr efi_status EFI_END_OF_FILE = EFI_ERROR_BIT | 31;

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"
constexpr uint64_t EFI_PAGE_SIZE = 4096;

// EFI_MEMORY_TYPE values.
enum : uint32_t {
    EfiLoaderData = 2,
    EfiConventionalMemory = 7,
};
// EFI_ALLOCATE_TYPE values.
enum : uint32_t {
    AllocateAddress = 2,
};
constexpr uint64_t EFI_FILE_MODE_READ = 1;

struct BOOT_PACKED efi_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
BOOT_ASSERT_SIZE(efi_guid, 16);

inline constexpr efi_guid EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr efi_guid EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// EFI_TABLE_HEADER: the same on both widths.
struct BOOT_PACKED efi_table_header {
    uint64_t Signature;
    uint32_t Revision;
    uint32_t HeaderSize;
    uint32_t CRC32;
    uint32_t Reserved;
};
BOOT_ASSERT_SIZE(efi_table_header, 24);

// A UINT32 member that 64-bit firmware pads to eight bytes because a pointer follows.
#define EFI_U32_PADDED(name) \
    uint32_t name;           \
    uint8_t name##_pad[sizeof(W) - 4]

// EFI_SYSTEM_TABLE, up to BootServices.
template <class W>
struct BOOT_PACKED efi_system_table {
    efi_table_header Hdr;
    W FirmwareVendor;
    EFI_U32_PADDED(FirmwareRevision);
    W ConsoleInHandle;
    W ConIn;
    W ConsoleOutHandle;
    W ConOut;
    W StandardErrorHandle;
    W StdErr;
    W RuntimeServices;
    W BootServices;
};

// EFI_BOOT_SERVICES, up to ExitBootServices; every member is one pointer wide.
template <class W>
struct BOOT_PACKED efi_boot_services {
    efi_table_header Hdr;
    W RaiseTPL;
    W RestoreTPL;
    W AllocatePages;
    W FreePages;
    W GetMemoryMap;
    W AllocatePool;
    W FreePool;
    W CreateEvent;
    W SetTimer;
    W WaitForEvent;
    W SignalEvent;
    W CloseEvent;
    W CheckEvent;
    W InstallProtocolInterface;
    W ReinstallProtocolInterface;
    W UninstallProtocolInterface;
    W HandleProtocol;
    W Reserved;
    W RegisterProtocolNotify;
    W LocateHandle;
    W LocateDevicePath;
    W InstallConfigurationTable;
    W LoadImage;
    W StartImage;
    W Exit;
    W UnloadImage;
    W ExitBootServices;
};

// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, its first two members.
template <class W>
struct BOOT_PACKED efi_simple_text_output_protocol {
    W Reset;
    W OutputString;
};

// EFI_LOADED_IMAGE_PROTOCOL, up to ImageBase.
template <class W>
struct BOOT_PACKED efi_loaded_image_protocol {
    EFI_U32_PADDED(Revision);
    W ParentHandle;
    W SystemTable;
    W DeviceHandle;
    W FilePath;
    W Reserved;
    EFI_U32_PADDED(LoadOptionsSize);
    W LoadOptions;
    W ImageBase;
};

// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.
template <class W>
struct BOOT_PACKED efi_simple_file_system_protocol {
    uint64_t Revision;
    W OpenVolume;
};

// EFI_FILE_PROTOCOL, up to GetInfo.
template <class W>
struct BOOT_PACKED efi_file_protocol {
    uint64_t Revision;
    W Open;
    W Close;
    W Delete;
    W Read;
    W Write;
    W GetPosition;
    W SetPosition;
    W GetInfo;
};

#undef EFI_U32_PADDED

// EFI_FILE_INFO: the same on both widths (no pointers, no UINTN).
struct BOOT_PACKED efi_file_info {
    uint64_t Size;
    uint64_t FileSize;
    uint64_t PhysicalSize;
    uint8_t CreateTime[16];
    uint8_t LastAccessTime[16];
    uint8_t ModificationTime[16];
    uint64_t Attribute;
    uint16_t FileName[];
};
BOOT_ASSERT_OFFSET(efi_file_info, FileSize, 8);
BOOT_ASSERT_OFFSET(efi_file_info, FileName, 80);

// EFI_MEMORY_DESCRIPTOR: the same on both widths. Firmware may report a larger stride.
struct BOOT_PACKED efi_memory_descriptor {
    uint32_t Type;
    uint32_t Pad;
    uint64_t PhysicalStart;
    uint64_t VirtualStart;
    uint64_t NumberOfPages;
    uint64_t Attribute;
};
BOOT_ASSERT_SIZE(efi_memory_descriptor, 40);
BOOT_ASSERT_OFFSET(efi_memory_descriptor, PhysicalStart, 8);
BOOT_ASSERT_OFFSET(efi_memory_descriptor, NumberOfPages, 24);

// The position of one member in both layouts of a record template.
struct efi_member {
    uint16_t pos64;
    uint16_t pos32;
};
#define EFI_MEMBER(record, field)                                    \
    (::boot::efi_member{__builtin_offsetof(record<uint64_t>, field), \
                        __builtin_offsetof(record<uint32_t>, field)})

// Both layouts, checked against the positions of the UEFI specification.
#define EFI_ASSERT_MEMBER(record, field, off64, off32)  \
    BOOT_ASSERT_OFFSET(record<uint64_t>, field, off64); \
    BOOT_ASSERT_OFFSET(record<uint32_t>, field, off32)

EFI_ASSERT_MEMBER(efi_system_table, ConOut, 0x40, 0x2c);
EFI_ASSERT_MEMBER(efi_system_table, BootServices, 0x60, 0x3c);
EFI_ASSERT_MEMBER(efi_boot_services, AllocatePages, 0x28, 0x20);
EFI_ASSERT_MEMBER(efi_boot_services, FreePages, 0x30, 0x24);
EFI_ASSERT_MEMBER(efi_boot_services, GetMemoryMap, 0x38, 0x28);
EFI_ASSERT_MEMBER(efi_boot_services, AllocatePool, 0x40, 0x2c);
EFI_ASSERT_MEMBER(efi_boot_services, FreePool, 0x48, 0x30);
EFI_ASSERT_MEMBER(efi_boot_services, HandleProtocol, 0x98, 0x58);
EFI_ASSERT_MEMBER(efi_boot_services, LocateHandle, 0xb0, 0x64);
EFI_ASSERT_MEMBER(efi_boot_services, ExitBootServices, 0xe8, 0x80);
EFI_ASSERT_MEMBER(efi_simple_text_output_protocol, OutputString, 8, 4);
EFI_ASSERT_MEMBER(efi_loaded_image_protocol, DeviceHandle, 24, 12);
EFI_ASSERT_MEMBER(efi_loaded_image_protocol, LoadOptionsSize, 0x30, 24);
EFI_ASSERT_MEMBER(efi_loaded_image_protocol, LoadOptions, 0x38, 28);
EFI_ASSERT_MEMBER(efi_loaded_image_protocol, ImageBase, 0x40, 32);
EFI_ASSERT_MEMBER(efi_simple_file_system_protocol, OpenVolume, 8, 8);
EFI_ASSERT_MEMBER(efi_file_protocol, Open, 8, 8);
EFI_ASSERT_MEMBER(efi_file_protocol, Close, 16, 12);
EFI_ASSERT_MEMBER(efi_file_protocol, Read, 32, 20);
EFI_ASSERT_MEMBER(efi_file_protocol, GetInfo, 64, 36);

}  // namespace boot
