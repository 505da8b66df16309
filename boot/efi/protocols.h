// The firmware records of display, PCI and loaded-image protocols that the stub's main
// sequence reads, declared once for both firmware widths like those of firmware.h: each
// template takes W, the firmware's pointer width (uint64_t or uint32_t). Positions follow
// the UEFI specification and are checked for both layouts below.
#pragma once

#include "boot/efi/firmware.h"

namespace boot {

inline constexpr efi_guid EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
inline constexpr efi_guid EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
inline constexpr efi_guid EFI_UGA_DRAW_PROTOCOL_GUID = {
    0x982c298b, 0xf4fa, 0x41cb, {0xb8, 0x38, 0x77, 0xaa, 0x68, 0x8f, 0xb8, 0x39}};
inline constexpr efi_guid EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
inline constexpr efi_guid EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

// EFI_LOCATE_SEARCH_TYPE, EFI_PCI_IO_PROTOCOL_WIDTH and
// EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION values.
constexpr uint64_t ByProtocol = 2;
constexpr uint64_t EfiPciIoWidthUint16 = 1;
constexpr uint64_t EfiPciIoAttributeOperationGet = 0;

// EFI_GRAPHICS_PIXEL_FORMAT values.
enum : uint32_t {
    PixelRedGreenBlueReserved8BitPerColor = 0,
    PixelBlueGreenRedReserved8BitPerColor = 1,
    PixelBitMask = 2,
    PixelBltOnly = 3,
};

struct BOOT_PACKED efi_pixel_bitmask {
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t ReservedMask;
};

// EFI_GRAPHICS_OUTPUT_MODE_INFORMATION: the same on both widths.
struct BOOT_PACKED efi_graphics_output_mode_information {
    uint32_t Version;
    uint32_t HorizontalResolution;
    uint32_t VerticalResolution;
    uint32_t PixelFormat;
    efi_pixel_bitmask PixelInformation;
    uint32_t PixelsPerScanLine;
};
BOOT_ASSERT_OFFSET(efi_graphics_output_mode_information, PixelFormat, 12);
BOOT_ASSERT_OFFSET(efi_graphics_output_mode_information, PixelInformation, 16);
BOOT_ASSERT_OFFSET(efi_graphics_output_mode_information, PixelsPerScanLine, 32);

// EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE.
template <class W>
struct BOOT_PACKED efi_graphics_output_protocol_mode {
    uint32_t MaxMode;
    uint32_t Mode;
    W Info;
    W SizeOfInfo;
    uint64_t FrameBufferBase;
    W FrameBufferSize;
};

// EFI_GRAPHICS_OUTPUT_PROTOCOL.
template <class W>
struct BOOT_PACKED efi_graphics_output_protocol {
    W QueryMode;
    W SetMode;
    W Blt;
    W Mode;
};

// EFI_UGA_DRAW_PROTOCOL, its first member.
template <class W>
struct BOOT_PACKED efi_uga_draw_protocol {
    W GetMode;
};

// EFI_PCI_IO_PROTOCOL, up to RomImage. Mem, Io and Pci are {Read, Write} pairs.
template <class W>
struct BOOT_PACKED efi_pci_io_protocol {
    W PollMem;
    W PollIo;
    W MemRead;
    W MemWrite;
    W IoRead;
    W IoWrite;
    W PciRead;
    W PciWrite;
    W CopyMem;
    W Map;
    W Unmap;
    W AllocateBuffer;
    W FreeBuffer;
    W Flush;
    W GetLocation;
    W Attributes;
    W GetBarAttributes;
    W SetBarAttributes;
    uint64_t RomSize;
    W RomImage;
};

EFI_ASSERT_MEMBER(efi_graphics_output_protocol_mode, Mode, 4, 4);
EFI_ASSERT_MEMBER(efi_graphics_output_protocol_mode, FrameBufferBase, 24, 16);
EFI_ASSERT_MEMBER(efi_graphics_output_protocol, QueryMode, 0, 0);
EFI_ASSERT_MEMBER(efi_graphics_output_protocol, Mode, 24, 12);
EFI_ASSERT_MEMBER(efi_uga_draw_protocol, GetMode, 0, 0);
EFI_ASSERT_MEMBER(efi_pci_io_protocol, PciRead, 48, 24);
EFI_ASSERT_MEMBER(efi_pci_io_protocol, GetLocation, 112, 56);
EFI_ASSERT_MEMBER(efi_pci_io_protocol, Attributes, 120, 60);
EFI_ASSERT_MEMBER(efi_pci_io_protocol, RomSize, 144, 72);
EFI_ASSERT_MEMBER(efi_pci_io_protocol, RomImage, 152, 80);

// A field of fixed width (not one pointer wide) at its position for the firmware's width.
template <class T>
struct BOOT_PACKED efi_field_of {
    T value;
};
template <class T>
T efi_read_field(uint64_t record, efi_member m, bool is64) {
    return reinterpret_cast<const efi_field_of<T>*>(record + (is64 ? m.pos64 : m.pos32))->value;
}

}  // namespace boot
