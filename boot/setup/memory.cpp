#include "boot/setup/memory.h"

#include "boot/setup/bios.h"
#include "boot/setup/setup.h"

namespace boot {

e820_entry e820_buffer;

namespace {

constexpr uint32_t SMAP = 0x534d4150;  // "SMAP"
constexpr int kE820Max = 128;

int detect_memory_e820() {
    int count = 0;
    bios_regs oreg;
    bios_regs& ireg = bios_regs_fresh();
    ireg.ax = 0xe820;
    ireg.cx = sizeof(e820_entry);
    ireg.edx = SMAP;
    ireg.di = near_offset(&e820_buffer);

    do {
        bios_call(0x15, &ireg, &oreg);
        ireg.ebx = oreg.ebx;  // the BIOS's continuation value
        if (oreg.eflags & X86_EFLAGS_CF) break;
        // A BIOS that drops the signature mid-list is not to be trusted with any of it.
        if (oreg.eax != SMAP) {
            count = 0;
            break;
        }
        setup_boot_params.e820_map[count++] = e820_buffer;
    } while (ireg.ebx && count < kE820Max);

    setup_boot_params.e820_entries = uint8_t(count);
    return count;
}

int detect_memory_e801() {
    bios_regs& r = bios_ax(0x15, 0xe801);
    if (r.eflags & X86_EFLAGS_CF) return -1;

    // Some BIOSes report the sizes in CX/DX, some in AX/BX; CX/DX win when set.
    if (r.cx || r.dx) {
        r.ax = r.cx;
        r.bx = r.dx;
    }
    if (r.ax > 15 * 1024) return -1;  // more than 15 MiB between 1 and 16 MiB: bogus
    if (r.ax == 15 * 1024)
        setup_boot_params.alt_mem_k = (uint32_t(r.bx) << 6) + r.ax;
    else
        setup_boot_params.alt_mem_k = r.ax;  // a hole below 16 MiB: count only below it
    return 0;
}

int detect_memory_88() {
    const bios_regs& r = bios_ax(0x15, 0x8800);
    setup_boot_params.screen_info.ext_mem_k = r.ax;
    return (r.eflags & X86_EFLAGS_CF) ? -1 : 0;
}

}  // namespace

int memory_detect() {
    int err = -1;
    if (detect_memory_e820() > 0) err = 0;
    if (!detect_memory_e801()) err = 0;
    if (!detect_memory_88()) err = 0;
    return err;
}

}  // namespace boot
