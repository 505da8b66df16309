// Host stand-ins for the hardware seams (boot/io.h, boot/setup/far.h): a port recorder with
// scripted reads, a low-memory array behind the FS segment, and a halt that ends the
// test instead of the processor.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace boot::testing {

struct PortAccess {
    enum Kind { In, Out } kind;
    uint16_t port;
    uint8_t value;
    bool operator==(const PortAccess&) const = default;
};

class FakePorts {
public:
    // Every access in order; reads record the value they returned.
    std::vector<PortAccess> log;
    // Answers reads; by default every port reads 0xff (nothing behind it).
    std::function<uint8_t(uint16_t)> on_read = [](uint16_t) { return uint8_t(0xff); };
    // Called after a write is recorded (a device model can react to it).
    std::function<void(uint16_t, uint8_t)> on_write;
    unsigned relax_count = 0;

    void reset() {
        log.clear();
        on_read = [](uint16_t) { return uint8_t(0xff); };
        on_write = nullptr;
        relax_count = 0;
    }
    std::vector<PortAccess> writes() const;
    // Bytes written to one port, as a string (for a UART's transmit register).
    std::string written_to(uint16_t port) const;
};
FakePorts& fake_ports();

// Thrown by io::halt_forever(): the code under test wanted to stop the processor.
struct Halted : std::runtime_error {
    Halted() : std::runtime_error("halted") {}
};

// Real-mode memory below 1 MiB plus the 64 KiB that a segment of 0xffff reaches.
constexpr size_t kFarMemorySize = 0x110000;
uint8_t* far_memory();
void far_memory_reset();

}  // namespace boot::testing
