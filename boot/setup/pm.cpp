#include "boot/setup/pm.h"

#include "boot/io.h"
#include "boot/setup/a20.h"
#include "boot/setup/console.h"
#include "boot/setup/setup.h"

namespace boot {

// Descriptors in the processor's format (base, limit, access byte, flags); writable,
// since loading the task register marks its descriptor busy.
alignas(16) uint64_t setup_gdt[5] = {
    0,
    0,
    0x00cf9b000000ffff,  // 0x10: code, base 0, 4 GiB, execute/read, 32-bit
    0x00cf93000000ffff,  // 0x18: data, base 0, 4 GiB, read/write
    0x0000890010000067,  // 0x20: 32-bit TSS, base 0x1000, limit 103
};
static_assert(sizeof(setup_gdt) - 1 == 39);

setup_hw::desc_ptr setup_gdt_ptr;
setup_hw::desc_ptr setup_null_idt;  // limit 0, base 0: zero-filled data

namespace {

void realmode_switch_hook() {
    if (setup_boot_params.hdr.realmode_swtch) {
        // The boot loader's hook replaces our interrupt and NMI masking.
        setup_hw::far_call_hook(setup_boot_params.hdr.realmode_swtch);
    } else {
        setup_hw::cli();
        io::outb(0x80, 0x70);  // NMI off
        setup_hw::io_delay();
    }
}

void reset_coprocessor() {
    io::outb(0, 0xf0);
    setup_hw::io_delay();
    io::outb(0, 0xf1);
    setup_hw::io_delay();
}

void mask_all_interrupts() {
    io::outb(0xff, 0xa1);  // every line of the secondary controller
    setup_hw::io_delay();
    io::outb(0xfb, 0x21);  // every line of the primary but the cascade
    setup_hw::io_delay();
}

uint32_t linear(const void* p) { return uint32_t(setup_hw::ds()) * 16 + near_offset(p); }

}  // namespace

void enter_protected_mode() {
    realmode_switch_hook();

    if (a20_enable()) {
        setup_puts("A20 gate not responding, unable to boot...\n");
        setup_die();
    }

    reset_coprocessor();
    mask_all_interrupts();

    setup_hw::load_idt(&setup_null_idt);
    setup_gdt_ptr.limit = sizeof(setup_gdt) - 1;
    setup_gdt_ptr.base = linear(setup_gdt);
    setup_hw::load_gdt(&setup_gdt_ptr);

    pm_jump(setup_boot_params.hdr.code32_start, linear(&setup_boot_params));
}

}  // namespace boot
