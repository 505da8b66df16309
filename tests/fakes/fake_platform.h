// Host stand-ins for the hardware seams (boot/io.h, boot/setup/far.h): a port recorder with
// scripted reads, low memory behind the FS and GS segments, and a halt that ends the test
// instead of the processor.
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

// Real-mode memory below 1 MiB plus the 64 KiB that a segment of 0xffff reaches. Every
// width of far.h reaches it byte by byte through one address rule: while the A20 line is
// off, each byte at 1 MiB or above is the one 1 MiB below it, as the bus makes it.
constexpr size_t kFarMemorySize = 0x110000;
uint8_t* far_memory();
// All zero, FS and GS 0, A20 off.
void far_memory_reset();
void set_far_a20(bool on);

}  // namespace boot::testing
