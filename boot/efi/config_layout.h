// Offsets of the EFI configuration record and the thunk's selectors, shared by the entry
// assembly and C++ (boot/efi/config.h checks them against the record).
#pragma once

#define EFI_CONFIG_IMAGE_HANDLE 0
#define EFI_CONFIG_SYSTEM_TABLE 8
#define EFI_CONFIG_ALLOCATE_POOL 16
#define EFI_CONFIG_ALLOCATE_PAGES 24
#define EFI_CONFIG_GET_MEMORY_MAP 32
#define EFI_CONFIG_FREE_POOL 40
#define EFI_CONFIG_FREE_PAGES 48
#define EFI_CONFIG_LOCATE_HANDLE 56
#define EFI_CONFIG_HANDLE_PROTOCOL 64
#define EFI_CONFIG_EXIT_BOOT_SERVICES 72
#define EFI_CONFIG_TEXT_OUTPUT 80
#define EFI_CONFIG_CALL 88
#define EFI_CONFIG_IS64 96
#define EFI_CONFIG_SIZE 97

// Selectors of the firmware's GDT that 32-bit firmware must provide, and of the thunk's
// own GDT on the way back to long mode.
#define EFI32_FW_CODE_SELECTOR 0x10
#define EFI32_FW_DATA_SELECTOR 0x18
#define EFI_THUNK_CODE64_SELECTOR 0x10
#define EFI_THUNK_GDT_LIMIT 0x30
