// Constants shared by assembly and C++: entry offsets, block offsets, selectors and the
// fixed addresses of the boot protocol. Plain #defines so that .S files can include it;
// the C++ side checks them against the structs in boot/boot_params.h.
#pragma once

// Offsets inside the protected-mode part, counted from entry32 (boot loaders, the setup
// header and the EFI stub depend on them).
#define LOADER_ENTRY32 0x000
#define LOADER_EFI_HANDOVER32 0x190
#define LOADER_ENTRY64 0x200
#define LOADER_PE_ENTRY 0x210
#define LOADER_EFI_HANDOVER_COMMON 0x260
#define LOADER_RELOCATE 0x2a0
#define LOADER_EFI_HANDOVER64 0x390
#define LOADER_PAYLOAD_OFFSET 0x3b4

// The kernel is linked for this physical address; it is also the lowest output address.
#define KERNEL_LINK_ADDRESS 0x1000000
#define KERNEL_ALIGNMENT 0x200000

#define LOADER_HEAP_SIZE 0x8000
#define LOADER_STACK_SIZE 0x4000
#define LOADER_PAGE_TABLE_PAGES 6
// Slots of the loader's address table (three unused, then four globals).
#define LOADER_ADDRESS_SLOTS 7

// boot_params offsets that assembly touches.
#define BP_SCRATCH 0x1e4
#define BP_SENTINEL 0x1ef
#define BP_HDR 0x1f1
#define BP_LOADFLAGS 0x211
#define BP_CODE32_START 0x214
#define BP_CMD_LINE_PTR 0x228
#define BP_KERNEL_ALIGNMENT 0x230
#define BP_SIZE 0x1000

// loadflags bits.
#define LOADED_HIGH 0x01
#define KASLR_FLAG 0x02
#define KEEP_SEGMENTS 0x40
#define CAN_USE_HEAP 0x80

// xloadflags bits.
#define XLF_KERNEL_64 0x01
#define XLF_CAN_BE_LOADED_ABOVE_4G 0x02
#define XLF_EFI_HANDOVER_32 0x04
#define XLF_EFI_HANDOVER_64 0x08

// Image file layout.
#define SETUP_ENTRY_OFFSET 0x268
#define SETUP_SIGNATURE 0x5a5aaa55
#define SETUP_SECTS_MAX 27
