#include "boot/cmdline.h"
#include "boot/io.h"
#include "boot/setup/main.h"
#include "boot/setup/setup.h"

namespace boot {

boot_params setup_boot_params;

boot_params* cmdline_boot_params() { return &setup_boot_params; }

SETUP_FIRST_SECTOR void setup_die() { io::halt_forever(); }

}  // namespace boot

#if defined(ORVEX_HOST)
// The host has no image around the code; tests fill this stand-in.
boot::boot_setup_header hdr;
uint16_t old_cmd_line_magic;
uint16_t old_cmd_line_offset;
#endif
