// The steps of the setup's main sequence that ask the BIOS or read the header, one
// routine each so that the host tests can run them alone.
#pragma once

#include "boot/base.h"

namespace boot {

// The old command-line protocol: a magic word and the line's offset, written by the boot
// loader at 0x20 and 0x22 of the setup segment.
constexpr uint16_t kOldCmdLineMagic = 0xA33F;
constexpr uint16_t kOldCmdLineHighSegment = 0x9000;
// Room kept for the stack between the heap and the stack pointer.
constexpr uint16_t kSetupStackSize = 512;
// SpeedStep information: asked for only from this CPU level on, with this signature.
constexpr int kSpeedStepLevel = 6;
constexpr uint32_t kSpeedStepSignature = 0x47534943;  // "CISG"

// cmd_line_ptr from the old protocol's words, when the boot loader set none of its own.
void use_old_cmd_line();
// Sets setup_heap_end from heap_end_ptr, below the stack at stack_pointer; warns and
// leaves the heap empty when the boot loader gave no heap.
void set_heap_limit(uint16_t stack_pointer);
// kbd_status from the BIOS's shift flags, then the fastest typematic rate.
void keyboard_init();
// 0 when the BIOS gave a table (copied into sys_desc_table), -1 otherwise.
int query_sys_desc_table();
// ist_info from the SpeedStep query, from CPU level 6 on.
void query_ist();

}  // namespace boot

extern "C" BOOT_NORETURN void setup_main();
// The old protocol's words in the boot sector area (placed by header.S).
extern "C" uint16_t old_cmd_line_magic;
extern "C" uint16_t old_cmd_line_offset;
