// The EFI stub's main sequence, shared by the PE entry and both hand-over entries: the
// display, the PCI option ROMs, a descriptor table, the move to the preferred address and
// the end of boot services.
#pragma once

#include "boot/boot_params.h"
#include "boot/efi/config.h"

namespace boot {

// The LGDT operand: a 16-bit limit and a 64-bit base.
struct BOOT_PACKED efi_gdt_pointer {
    uint16_t limit;
    uint64_t base;
};
BOOT_ASSERT_SIZE(efi_gdt_pointer, 10);

constexpr uint16_t EFI_GDT_SIZE = 0x800;  // 256 descriptors; the limit holds the size

// An option ROM as a type-3 setup_data record; the ROM image follows the header.
struct BOOT_PACKED efi_pci_rom_record {
    uint64_t next;
    uint32_t type;
    uint32_t len;
    uint16_t vendor;
    uint16_t devid;
    uint32_t padding;
    uint64_t rom_size;
    uint64_t segment_number;
    uint64_t bus_number;
    uint64_t device_number;
    uint64_t function_number;
    uint8_t rom_data[];
};
BOOT_ASSERT_OFFSET(efi_pci_rom_record, vendor, 16);
BOOT_ASSERT_OFFSET(efi_pci_rom_record, devid, 18);
BOOT_ASSERT_OFFSET(efi_pci_rom_record, rom_size, 24);
BOOT_ASSERT_OFFSET(efi_pci_rom_record, segment_number, 32);
BOOT_ASSERT_OFFSET(efi_pci_rom_record, function_number, 56);
BOOT_ASSERT_OFFSET(efi_pci_rom_record, rom_data, 64);

// Copies the ROM of every PCI device that has one into a record appended to the chain.
efi_status efi_capture_pci_roms(boot_params* bp);

// Writes the flat descriptors into the table that `pointer` names, disables interrupts
// and loads it.
void efi_setup_gdt(const efi_gdt_pointer* pointer);

// The processor side of efi_setup_gdt: CLI, then LGDT. Host tests supply their own.
#if defined(ORVEX_HOST)
void efi_load_gdt(const efi_gdt_pointer* pointer);
#else
inline void efi_load_gdt(const efi_gdt_pointer* pointer) {
    asm volatile("cli\n\tlgdt %0" : : "m"(*pointer) : "memory");
}
#endif

}  // namespace boot

// Called by the entries (assembly): the completed block, or 0 after a failure. `image` is
// the address at which the image lies, in all 64 bits: code32_start holds only 32.
extern "C" boot::boot_params* efi_main(boot::efi_config_record* record, boot::boot_params* bp,
                                       uint64_t image);
