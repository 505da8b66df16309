// The kernel version text that boot loaders may show; the header's kernel_version points
// at it.
#include "boot/setup/setup.h"
#include "setup_version.h"

extern "C" __attribute__((used, section(".kernel_version"))) const char kernel_version_text[] =
    ORVEX_KERNEL_VERSION_TEXT;
