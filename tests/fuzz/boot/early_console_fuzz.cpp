// early_console_init on any command line: no fault, and the UART is touched only when
// a console starts, and then only within its own eight registers.
#include <cstdlib>
#include <string>

#include "boot/early_serial.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/boot/test_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is what the divisor latch holds, the rest is the line.
    if (size < 1) return 0;
    uint8_t latch = data[0];
    boot::testing::LineBlock block(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    auto& ports = boot::testing::fake_ports();
    ports.reset();
    ports.on_read = [latch](uint16_t port) -> uint8_t { return (port & 7) == 5 ? 0x20 : latch; };
    early_serial_port = 0;

    boot::early_console_init();

    uint32_t port = early_serial_port;
    if (port > 0xffff) std::abort();
    if (!port && !ports.log.empty()) std::abort();
    for (const auto& a : ports.log)
        if (a.port < port || a.port > port + 7) std::abort();
    boot::serial_putchar('x');
    return 0;
}
