// The setup's main sequence as far as its pieces exist: the header copy, the early
// console and its debug note, the processor check, memory detection and the switch to
// the loader.
#include "boot/cmdline.h"
#include "boot/early_serial.h"
#include "boot/setup/console.h"
#include "boot/setup/cpu.h"
#include "boot/setup/memory.h"
#include "boot/setup/pm.h"
#include "boot/setup/setup.h"
#include "boot/string.h"

extern "C" BOOT_NORETURN void setup_main() {
    using namespace boot;
    memcpy(&setup_boot_params.hdr, &hdr, sizeof hdr);
    early_console_init();
    if (boot_cmdline_option_flag("debug") > 0) setup_puts("early console in setup code\n");
    if (cpu_validate()) {
        setup_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
        setup_die();
    }
    memory_detect();
    enter_protected_mode();
}
