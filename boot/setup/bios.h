// The setup program's one door to the PC BIOS: a register block in, a register block out.
#pragma once

#include "boot/base.h"

namespace boot {

// EFLAGS bits that callers of the BIOS test.
enum : uint32_t {
    X86_EFLAGS_CF = 0x00000001,
    X86_EFLAGS_ZF = 0x00000040,
    X86_EFLAGS_AC = 0x00040000,
    X86_EFLAGS_ID = 0x00200000,
};

// Eleven 32-bit words: the general registers in the order of the processor's push-all
// and pop-all, then the segment pairs and the flags in the order bios_call pops them.
struct bios_regs {
    union {
        struct {
            uint32_t edi, esi, ebp, _esp, ebx, edx, ecx, eax;
            uint32_t _fsgs, _dses;
            uint32_t eflags;
        };
        struct {
            uint16_t di, hdi, si, hsi, bp, hbp, _sp, _hsp;
            uint16_t bx, hbx, dx, hdx, cx, hcx, ax, hax;
            uint16_t gs, fs, es, ds;
            uint16_t flags, hflags;
        };
        struct {
            uint8_t dil, dih, edi2, edi3, sil, sih, esi2, esi3;
            uint8_t bpl, bph, ebp2, ebp3, _spl, _sph, _esp2, _esp3;
            uint8_t bl, bh, ebx2, ebx3, dl, dh, edx2, edx3;
            uint8_t cl, ch, ecx2, ecx3, al, ah, eax2, eax3;
        };
    };
};
BOOT_ASSERT_SIZE(bios_regs, 44);
BOOT_ASSERT_OFFSET(bios_regs, edi, 0);
BOOT_ASSERT_OFFSET(bios_regs, ebx, 16);
BOOT_ASSERT_OFFSET(bios_regs, eax, 28);
BOOT_ASSERT_OFFSET(bios_regs, ah, 29);
BOOT_ASSERT_OFFSET(bios_regs, gs, 32);
BOOT_ASSERT_OFFSET(bios_regs, fs, 34);
BOOT_ASSERT_OFFSET(bios_regs, es, 36);
BOOT_ASSERT_OFFSET(bios_regs, ds, 38);
BOOT_ASSERT_OFFSET(bios_regs, eflags, 40);

// Zero, carry preset (a service that ignores the carry flag then reads as failed), the
// current data segment in ds and es, the current fs and gs.
void bios_regs_init(bios_regs* regs);

// The one register block of the setup's BIOS calls: a block on each caller's stack costs
// more code, since every access to it carries an address-size prefix and a SIB byte in
// real mode. A caller keeps nothing in it across a call that may issue BIOS calls itself.
extern bios_regs bios_shared_regs;

// The shared block, freshly initialised.
inline bios_regs& bios_regs_fresh() {
    bios_regs_init(&bios_shared_regs);
    return bios_shared_regs;
}

// One call on the shared block with EAX and EBX set, the rest as bios_regs_init leaves
// them; returns what the BIOS left in the registers.
bios_regs& bios_ax(uint8_t int_no, uint32_t eax, uint32_t ebx = 0);

}  // namespace boot

// Issues software interrupt int_no with every register from ireg and, when oreg is not
// null, stores every register as the BIOS left it there (ireg may equal oreg). In
// assembly on the real side (bios_call.S, register arguments); the host tests define it
// as a fake BIOS.
extern "C" void bios_call(uint8_t int_no, const boot::bios_regs* ireg, boot::bios_regs* oreg);
