// One typed wrapper for each firmware service that the stub calls: the boot services of
// the configuration record and the protocol members. Only these call the templates of
// config.h, so this is the one place that says, for every service, which argument is an
// output that 32-bit firmware fills with 32 bits (efi_out: cleared before the call, so it
// reads 0 where the firmware wrote nothing), which is a UINT64 (efi_u64: two words there),
// and which values the stub always passes.
//
// An in-and-out UINTN is no efi_out, for the firmware reads it first: the caller gives it
// a value of the firmware's width, and 32-bit firmware writes back only the low half, so
// an upper half of 0 stays 0.
#pragma once

#include "boot/efi/config.h"
#include "boot/efi/protocols.h"

namespace boot {

// --- Boot services

// A pool buffer of `size` bytes. Like every allocation of the stub, EfiLoaderData.
inline efi_status efi_allocate_pool(uint64_t size, uint64_t* buffer) {
    return efi_boot_call(&efi_config_record::AllocatePool, uint64_t(EfiLoaderData), size,
                         efi_out(buffer));
}

// Gives a pool buffer back; the firmware's answer is not looked at.
inline void efi_free_pool(uint64_t buffer) { efi_boot_call(&efi_config_record::FreePool, buffer); }

// `pages` pages of EfiLoaderData at exactly `address`: the stub picks every address itself.
inline efi_status efi_allocate_pages_at(uint64_t address, uint64_t pages) {
    // An EFI_PHYSICAL_ADDRESS, in and out, 64 bits on both widths.
    uint64_t memory = address;
    return efi_boot_call(&efi_config_record::AllocatePages, uint64_t(AllocateAddress),
                         uint64_t(EfiLoaderData), pages, &memory);
}

inline efi_status efi_free_pages_at(uint64_t address, uint64_t pages) {
    return efi_boot_call(&efi_config_record::FreePages, efi_u64(address), pages);
}

// One GetMemoryMap into `buffer` of *map_size bytes (in and out: the bytes filled, or those
// needed). Out of line, in memory.cpp.
efi_status efi_get_memory_map(uint64_t buffer, uint64_t* map_size, uint64_t* desc_size,
                              uint32_t* desc_version, uint64_t* key);

// The handles that carry `protocol` into `buffer` of *size bytes (in and out), or with a
// buffer of 0 the size alone.
inline efi_status efi_locate_handle(const efi_guid* protocol, uint64_t* size, uint64_t buffer) {
    return efi_boot_call(&efi_config_record::LocateHandle, ByProtocol, protocol, uint64_t(0), size,
                         buffer);
}

inline efi_status efi_handle_protocol(uint64_t handle, const efi_guid* protocol,
                                      uint64_t* interface) {
    return efi_boot_call(&efi_config_record::HandleProtocol, handle, protocol, efi_out(interface));
}

inline efi_status efi_exit_boot_services(uint64_t image_handle, uint64_t map_key) {
    return efi_boot_call(&efi_config_record::ExitBootServices, image_handle, map_key);
}

// --- Protocol members, each called with its instance as This

// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.OutputString.
inline efi_status efi_output_string(uint64_t con_out, const uint16_t* text) {
    return efi_member_call(con_out, EFI_MEMBER(efi_simple_text_output_protocol, OutputString),
                           text);
}

// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume: the root directory.
inline efi_status efi_open_volume(uint64_t fs, uint64_t* root) {
    return efi_member_call(fs, EFI_MEMBER(efi_simple_file_system_protocol, OpenVolume),
                           efi_out(root));
}

// EFI_FILE_PROTOCOL.Open of `name` below `dir`, for reading.
inline efi_status efi_file_open(uint64_t dir, const uint16_t* name, uint64_t* file) {
    return efi_member_call(dir, EFI_MEMBER(efi_file_protocol, Open), efi_out(file), name,
                           efi_u64(EFI_FILE_MODE_READ), efi_u64(0));
}

inline efi_status efi_file_close(uint64_t file) {
    return efi_member_call(file, EFI_MEMBER(efi_file_protocol, Close));
}

// EFI_FILE_PROTOCOL.Read of at most *size bytes (in and out: the bytes delivered).
inline efi_status efi_file_read(uint64_t file, uint64_t* size, void* buffer) {
    return efi_member_call(file, EFI_MEMBER(efi_file_protocol, Read), size, buffer);
}

// EFI_FILE_PROTOCOL.GetInfo of the EFI_FILE_INFO record into `buffer` of *size bytes (in
// and out: the bytes filled, or those needed).
inline efi_status efi_file_get_info(uint64_t file, uint64_t* size, uint64_t buffer) {
    return efi_member_call(file, EFI_MEMBER(efi_file_protocol, GetInfo), &EFI_FILE_INFO_ID, size,
                           buffer);
}

// EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode: the size and address of the mode's information.
inline efi_status efi_gop_query_mode(uint64_t gop, uint32_t mode, uint64_t* info_size,
                                     uint64_t* info) {
    return efi_member_call(gop, EFI_MEMBER(efi_graphics_output_protocol, QueryMode), uint64_t(mode),
                           efi_out(info_size), efi_out(info));
}

// EFI_UGA_DRAW_PROTOCOL.GetMode; every output is a UINT32.
inline efi_status efi_uga_get_mode(uint64_t uga, uint32_t* width, uint32_t* height, uint32_t* depth,
                                   uint32_t* refresh) {
    return efi_member_call(uga, EFI_MEMBER(efi_uga_draw_protocol, GetMode), width, height, depth,
                           refresh);
}

// EFI_PCI_IO_PROTOCOL.Attributes with EfiPciIoAttributeOperationGet: the UINT64 result.
inline efi_status efi_pci_get_attributes(uint64_t pci, uint64_t* attributes) {
    return efi_member_call(pci, EFI_MEMBER(efi_pci_io_protocol, Attributes),
                           EfiPciIoAttributeOperationGet, efi_u64(0), attributes);
}

// EFI_PCI_IO_PROTOCOL.Pci.Read of one 16-bit word of configuration space.
inline efi_status efi_pci_read16(uint64_t pci, uint32_t offset, uint16_t* value) {
    return efi_member_call(pci, EFI_MEMBER(efi_pci_io_protocol, PciRead), EfiPciIoWidthUint16,
                           uint64_t(offset), uint64_t(1), value);
}

// EFI_PCI_IO_PROTOCOL.GetLocation.
inline efi_status efi_pci_get_location(uint64_t pci, uint64_t* segment, uint64_t* bus,
                                       uint64_t* device, uint64_t* function) {
    return efi_member_call(pci, EFI_MEMBER(efi_pci_io_protocol, GetLocation), efi_out(segment),
                           efi_out(bus), efi_out(device), efi_out(function));
}

}  // namespace boot
