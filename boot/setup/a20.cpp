#include "boot/setup/a20.h"

#include "boot/io.h"
#include "boot/setup/bios.h"
#include "boot/setup/far.h"
#include "boot/setup/hw.h"

namespace boot {

namespace {

enum : uint16_t {
    KBC_DATA = 0x60,
    KBC_STATUS = 0x64,  // status when read, command when written
    SYSTEM_CONTROL_A = 0x92,
};

constexpr uint16_t kTestWord = 0x200;       // 0000:0200, the vector of interrupt 0x80
constexpr uint16_t kTestWordAlias = 0x210;  // ffff:0210, the same byte if A20 is off

}  // namespace

int a20_test(int tries) {
    far::set_fs(0x0000);
    far::set_gs(0xffff);

    uint32_t saved = far::rdfs32(kTestWord);
    uint32_t ctr = saved;
    uint32_t ok = 0;
    while (tries--) {
        far::wrfs32(++ctr, kTestWord);
        setup_hw::io_delay();  // give the write time to reach memory
        ok = far::rdgs32(kTestWordAlias) ^ ctr;
        if (ok) break;
    }
    far::wrfs32(saved, kTestWord);
    return ok != 0;
}

int kbc_drain() {
    int ffs = 32;
    for (int loops = 100000; loops; --loops) {
        setup_hw::io_delay();
        uint8_t status = io::inb(KBC_STATUS);
        if (status == 0xff) {
            // A floating bus: no controller behind the port.
            if (!--ffs) return -1;
        }
        if (status & 1) {
            setup_hw::io_delay();
            (void)io::inb(KBC_DATA);
        } else if (!(status & 2)) {
            return 0;
        }
    }
    return -1;
}

void enable_a20_bios() { bios_ax(0x15, 0x2401); }

void enable_a20_kbc() {
    kbc_drain();
    io::outb(0xd1, KBC_STATUS);  // write the output port
    kbc_drain();
    io::outb(0xdf, KBC_DATA);  // its value with A20 on
    kbc_drain();
    io::outb(0xff, KBC_STATUS);  // null command, some controllers need it
    kbc_drain();
}

void enable_a20_fast() {
    uint8_t port_a = io::inb(SYSTEM_CONTROL_A);
    port_a |= 0x02;   // A20
    port_a &= ~0x01;  // never the fast reset
    io::outb(port_a, SYSTEM_CONTROL_A);
}

int a20_enable() { return a20_enable_passes(a20_test); }

}  // namespace boot
