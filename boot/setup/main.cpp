// The setup's main sequence as far as its pieces exist: the header copy, the early
// console, the processor check, memory detection and the switch to the loader.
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
    if (cpu_validate()) {
        setup_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
        setup_die();
    }
    memory_detect();
    enter_protected_mode();
}
