// The setup's main sequence, from the copy of the header to the switch to protected mode.
#include "boot/setup/main.h"

#include "boot/cmdline.h"
#include "boot/early_serial.h"
#include "boot/layout.h"
#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/cpu.h"
#include "boot/setup/far.h"
#include "boot/setup/hw.h"
#include "boot/setup/memory.h"
#include "boot/setup/pm.h"
#include "boot/setup/setup.h"
#include "boot/setup/video.h"
#include "boot/string.h"

namespace boot {

void use_old_cmd_line() {
    boot_setup_header& h = setup_boot_params.hdr;
    if (h.cmd_line_ptr || old_cmd_line_magic != kOldCmdLineMagic) return;
    const uint16_t offset = old_cmd_line_offset;
    // An offset below setup_move_size lies in the setup's own segment; a larger one is taken from
    // the fixed high segment, so offset 0x9800 with a move size of 0x8000 gives 0x90000 + 0x9800 =
    // 0x99800.
    const uint32_t segment = offset < h.setup_move_size ? setup_hw::ds() : kOldCmdLineHighSegment;
    h.cmd_line_ptr = segment * 16 + offset;
}

void set_heap_limit(uint16_t stack_pointer) {
    const boot_setup_header& h = setup_boot_params.hdr;
    if (!(h.loadflags & CAN_USE_HEAP)) {
        setup_puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
        return;
    }
    // Signed and in 32 bits: 0xfe00 + 512 is the segment's end, not 0, and a stack
    // pointer below 512 (or below the image) leaves the heap empty instead of wrapping.
    int end = h.heap_end_ptr + kSetupStackSize;
    // The lower limit wins: with heap_end_ptr 0xfe00 and a stack pointer of 0xfff0, end falls from
    // 0x10000 to 0xfdf0.
    const int below_stack = int(stack_pointer) - kSetupStackSize;
    if (end > below_stack) end = below_stack;
    if (end > near_offset(setup_heap)) setup_heap_end = reinterpret_cast<char*>(uintptr_t(end));
}

void keyboard_init() {
    setup_boot_params.kbd_status = bios_ax(0x16, 0x0200).al;
    bios_ax(0x16, 0x0305);  // delay 250 ms, 30 characters per second
}

int query_sys_desc_table() {
    const bios_regs& r = bios_ax(0x15, 0xC000);
    if (r.eflags & X86_EFLAGS_CF) return -1;
    // The BIOS returns the table's address in ES:BX; FS must hold that segment before the byte
    // reads and copy_from_fs below.
    far::set_fs(r.es);
    const uint16_t table = r.bx;
    uint16_t length = uint16_t(far::rdfs8(table) | far::rdfs8(uint16_t(table + 1)) << 8);
    // The length comes from the BIOS, so it is cut to the field's size to keep the copy inside it.
    // The length word copied with the table keeps the BIOS's value.
    if (length > sizeof setup_boot_params.sys_desc_table)
        length = sizeof setup_boot_params.sys_desc_table;
    copy_from_fs(setup_boot_params.sys_desc_table, table, length);
    return 0;
}

void query_ist() {
    // Needs cpu_validate to have filled cpu_record; a long-mode processor has level 64 and passes.
    if (cpu_record.level < kSpeedStepLevel) return;
    bios_regs& r = bios_regs_fresh();
    r.eax = 0xE980;
    r.edx = kSpeedStepSignature;
    bios_call(0x15, &r, &r);
    auto& ist = setup_boot_params.ist_info;
    ist.signature = r.eax;
    ist.command = r.ebx;
    ist.event = r.ecx;
    ist.perf_level = r.edx;
}

}  // namespace boot

extern "C" BOOT_NORETURN void setup_main() {
    using namespace boot;
    // Comes first because the later steps read the header through setup_boot_params, and
    // use_old_cmd_line changes only this copy.
    memcpy(&setup_boot_params.hdr, &hdr, sizeof hdr);
    use_old_cmd_line();
    early_console_init();
    if (boot_cmdline_option_flag("debug") > 0) setup_puts("early console in setup code\n");
    set_heap_limit(setup_hw::stack_pointer());
    if (cpu_validate()) {
        setup_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
        setup_die();
    }
    bios_ax(0x15, 0xEC00, 2);  // the kernel will run in long mode
    memory_detect();
    keyboard_init();
    query_sys_desc_table();
    query_ist();
    video_setup_menu();
    // Must stay last: it masks interrupts and loads an empty IDT, after which the BIOS calls above
    // could no longer work.
    enter_protected_mode();
}
