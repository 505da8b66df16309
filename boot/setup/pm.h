// The switch to flat 32-bit protected mode and the jump to the loader's 32-bit entry.
#pragma once

// Selectors of setup_gdt, shared with pmjump.S.
#define SETUP_BOOT_CS 0x10
#define SETUP_BOOT_DS 0x18
#define SETUP_BOOT_TSS 0x20

#if !defined(__ASSEMBLER__)

#include "boot/base.h"
#include "boot/setup/hw.h"

namespace boot {

// Null, unused, flat code, flat data, a task state segment at 0x1000.
extern uint64_t setup_gdt[5];
// The register images loaded last, in zero-filled data (the GDT's built at run time).
extern setup_hw::desc_ptr setup_gdt_ptr;
extern setup_hw::desc_ptr setup_null_idt;

BOOT_NORETURN void enter_protected_mode();

}  // namespace boot

// Sets CR0.PE and far-jumps to pm32_landing with ESI = boot_params, which loads the
// segments and jumps to entry. In assembly (pmjump.S, register arguments); the host tests
// define it to record the hand-over.
extern "C" BOOT_NORETURN void pm_jump(uint32_t entry, uint32_t boot_params_address);

#endif  // !__ASSEMBLER__
