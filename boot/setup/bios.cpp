/*
 * Fills register blocks for BIOS calls and issues those that need only EAX and EBX.
 */
#include "boot/setup/bios.h"

#include "boot/setup/far.h"
#include "boot/setup/hw.h"
#include "boot/setup/setup.h"

namespace boot {

bios_regs bios_shared_regs;

SETUP_FIRST_SECTOR void bios_regs_init(bios_regs* regs) {
    *regs = bios_regs{};
    regs->eflags = X86_EFLAGS_CF;
    // bios_call loads the segment registers from the block too, so zeros left here would select
    // segment 0.
    regs->ds = regs->es = setup_hw::ds();
    regs->fs = far::fs();
    regs->gs = far::gs();
}

bios_regs& bios_ax(uint8_t int_no, uint32_t eax, uint32_t ebx) {
    bios_regs& r = bios_regs_fresh();
    r.eax = eax;
    r.ebx = ebx;
    bios_call(int_no, &r, &r);
    return r;
}

}  // namespace boot
