// An entry that calls every routine of the 16-bit helper module, so that the link of
// the module alone proves it needs nothing the setup program does not provide.
#include "boot/cmdline.h"
#include "boot/early_serial.h"
#include "boot/string.h"

namespace boot {
namespace {
boot_params link_check_params;
}
boot_params* cmdline_boot_params() { return &link_check_params; }
}  // namespace boot

extern "C" [[noreturn]] __attribute__((section(".text.entry"), used)) void link_check_entry() {
    using namespace boot;
    char buf[16];
    early_console_init();
    serial_putchar('x');
    volatile uint64_t n = simple_strtoull("0x10", nullptr, 0);
    memset(buf, int(n), sizeof buf);
    memcpy(buf, "abc", 4);
    copy_from_fs(buf, 0, sizeof buf);
    copy_to_fs(0, buf, sizeof buf);
    volatile int r = memcmp(buf, "abc", 3) + strncmp(buf, "ab", 2) + int(strnlen(buf, 4)) +
                     int(strlen(buf)) + (strstr(buf, "b") != nullptr) +
                     boot_cmdline_option_flag("debug") +
                     cmdline_find_option_value(0x1000, "x", buf, sizeof buf);
    (void)r;
    scrub_boot_params(&link_check_params);
    for (;;) asm volatile("hlt");
}
