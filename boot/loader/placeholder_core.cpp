// Stand-in for the loader's C++ core until it is built: it halts where the core would
// inflate the kernel, and defines the globals that the address table names.
#include "boot/base.h"
#include "boot/io.h"

extern "C" {
uint32_t early_serial_port;
void* loader_boot_params;
uint64_t heap_start;
uint64_t heap_end;

uint64_t decompress_kernel(void*, uint8_t*, const uint8_t*, uint64_t, uint64_t) {
    boot::io::halt_forever();
}
}
