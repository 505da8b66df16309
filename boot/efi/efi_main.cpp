#include "boot/efi/efi_main.h"

#include "boot/efi/console.h"
#include "boot/efi/exit_boot.h"
#include "boot/efi/graphics.h"
#include "boot/efi/handles.h"
#include "boot/efi/memory.h"
#include "boot/efi/protocols.h"
#include "boot/efi/services.h"
#include "boot/string.h"

namespace boot {

namespace {

constexpr uint64_t kRomRecordHeader = sizeof(efi_pci_rom_record);
constexpr uint64_t kPciVendorOffset = 0;
constexpr uint64_t kPciDeviceOffset = 2;

// One device's ROM as a record, or 0 when the device has none or it cannot be read.
uint64_t capture_rom(uint64_t handle) {
    uint64_t pci;
    if (efi_handle_protocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci) != EFI_SUCCESS || !pci)
        return 0;
    uint64_t attributes = 0;
    if (efi_pci_get_attributes(pci, &attributes) != EFI_SUCCESS) return 0;
    const bool is64 = efi_config_get()->is64;
    const uint64_t rom_size =
        efi_read_field<uint64_t>(pci, EFI_MEMBER(efi_pci_io_protocol, RomSize), is64);
    const uint64_t rom_image = efi_read_member(pci, EFI_MEMBER(efi_pci_io_protocol, RomImage));
    if (!rom_image || !rom_size) return 0;

    uint64_t address;
    if (efi_allocate_pool(rom_size + kRomRecordHeader, &address) != EFI_SUCCESS) {
        efi_print("Failed to alloc mem for rom\n");
        return 0;
    }
    auto* rom = reinterpret_cast<efi_pci_rom_record*>(address);
    // What is not set here or by the firmware is 0: the end of the chain, the padding.
    memset(rom, 0, kRomRecordHeader);
    rom->type = SETUP_PCI;
    rom->len = uint32_t(rom_size + kRomRecordHeader - sizeof(setup_data));
    rom->rom_size = rom_size;

    // The firmware writes the fields in place. The record is packed, but it starts a pool
    // buffer (8-byte aligned), so each field is aligned for its type.
#define ROM_FIELD(field)                                    \
    reinterpret_cast<decltype(efi_pci_rom_record::field)*>( \
        address + __builtin_offsetof(efi_pci_rom_record, field))
    const char* failure = nullptr;
    if (efi_pci_read16(pci, kPciVendorOffset, ROM_FIELD(vendor)) != EFI_SUCCESS)
        failure = "Failed to read rom->vendor\n";
    else if (efi_pci_read16(pci, kPciDeviceOffset, ROM_FIELD(devid)) != EFI_SUCCESS)
        failure = "Failed to read rom->devid\n";
    else if (efi_pci_get_location(pci, ROM_FIELD(segment_number), ROM_FIELD(bus_number),
                                  ROM_FIELD(device_number),
                                  ROM_FIELD(function_number)) != EFI_SUCCESS)
        failure = "";  // given back without a message
#undef ROM_FIELD
    if (failure) {
        efi_print(failure);
        efi_free_pool(address);
        return 0;
    }
    memcpy(rom->rom_data, reinterpret_cast<const void*>(rom_image), rom_size);
    return address;
}

}  // namespace

efi_status efi_capture_pci_roms(boot_params* bp) {
    uint64_t list, count;
    efi_status status = efi_locate_handle_list(&EFI_PCI_IO_PROTOCOL_GUID, &list, &count,
                                               "Failed to alloc mem for pci_handle\n");
    if (status != EFI_SUCCESS) return status;
    for (uint64_t i = 0; i < count; ++i)
        if (uint64_t rom = capture_rom(efi_handle_at(list, i))) efi_append_setup_data(bp, rom);
    if (list) efi_free_pool(list);
    return EFI_SUCCESS;
}

void efi_setup_gdt(const efi_gdt_pointer* pointer) {
    auto* gdt = reinterpret_cast<uint64_t*>(pointer->base);
    memset(gdt, 0, EFI_GDT_SIZE);
    gdt[2] = 0x00cf9a000000ffffull;  // 0x10: flat 4 GiB code, 32-bit
    gdt[3] = 0x00cf92000000ffffull;  // 0x18: flat 4 GiB data
    gdt[4] = 0x0080890000000000ull;  // 0x20: available TSS, base 0, limit 0
    efi_load_gdt(pointer);
}

}  // namespace boot

using namespace boot;

namespace {

boot_params* efi_main_failed() {
    efi_print("efi_main() failed!\n");
    return nullptr;
}

}  // namespace

boot_params* efi_main(efi_config_record* record, boot_params* bp, uint64_t image) {
    if (efi_config_setup(record) != EFI_SUCCESS) return nullptr;
    efi_setup_graphics(bp);
    efi_capture_pci_roms(bp);

    uint64_t pointer_address;
    if (efi_allocate_pool(sizeof(efi_gdt_pointer), &pointer_address) != EFI_SUCCESS) {
        efi_print("Failed to alloc mem for gdt structure\n");
        return efi_main_failed();
    }
    auto* pointer = reinterpret_cast<efi_gdt_pointer*>(pointer_address);
    pointer->limit = EFI_GDT_SIZE;
    uint64_t gdt = 0;
    if (efi_alloc_low_pages(EFI_GDT_SIZE, 8, &gdt) != EFI_SUCCESS) {
        efi_print("Failed to alloc mem for gdt\n");
        return efi_main_failed();
    }
    pointer->base = gdt;

    boot_setup_header& hdr = bp->hdr;
    // code32_start holds 32 bits: an image above 4 GiB is always moved below.
    if (hdr.pref_address != image || image >> 32) {
        uint64_t address = image;
        if (efi_relocate_kernel(&address, hdr.init_size, hdr.init_size, hdr.pref_address,
                                hdr.kernel_alignment) != EFI_SUCCESS) {
            efi_print("efi_relocate_kernel() failed!\n");
            return efi_main_failed();
        }
        hdr.pref_address = image;
        hdr.code32_start = uint32_t(address);
    }

    bool services_ended = false;
    if (exit_boot(bp, record->image_handle, record->is64, &services_ended) != EFI_SUCCESS) {
        // Without boot services there is no console left to say so.
        if (services_ended) return nullptr;
        efi_print("exit_boot() failed!\n");
        return efi_main_failed();
    }
    efi_setup_gdt(pointer);
    return bp;
}
