#include "boot/setup/bios.h"

#include "boot/setup/hw.h"

namespace boot {

void bios_regs_init(bios_regs* regs) {
    *regs = bios_regs{};
    regs->eflags = X86_EFLAGS_CF;
    regs->ds = regs->es = hw::ds();
    regs->fs = far::fs();
    regs->gs = hw::gs();
}

}  // namespace boot
