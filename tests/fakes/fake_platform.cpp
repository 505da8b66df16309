#include "tests/fakes/fake_platform.h"

#include <cstring>

#include "boot/io.h"
#include "boot/setup/far.h"

namespace boot::testing {

std::vector<PortAccess> FakePorts::writes() const {
    std::vector<PortAccess> w;
    for (const auto& a : log)
        if (a.kind == PortAccess::Out) w.push_back(a);
    return w;
}

std::string FakePorts::written_to(uint16_t port) const {
    std::string s;
    for (const auto& a : log)
        if (a.kind == PortAccess::Out && a.port == port) s.push_back(char(a.value));
    return s;
}

FakePorts& fake_ports() {
    static FakePorts ports;
    return ports;
}

namespace {
uint8_t g_far[kFarMemorySize];
uint16_t g_fs, g_gs;
bool g_a20;
}  // namespace

uint8_t* far_memory() { return g_far; }
void far_memory_reset() {
    std::memset(g_far, 0, sizeof g_far);
    g_fs = g_gs = 0;
    g_a20 = false;
}
void set_far_a20(bool on) { g_a20 = on; }

namespace {

// The byte that segment:offset reaches on the bus.
uint32_t far_physical(uint16_t segment, uint32_t offset) {
    uint32_t a = uint32_t(segment) * 16 + offset;
    return g_a20 ? a : a & ~0x100000u;
}

// Little-endian, one byte at a time: a word that straddles 1 MiB with A20 off wraps inside.
template <class T>
T far_read(uint16_t segment, uint16_t offset) {
    T v = 0;
    for (unsigned i = 0; i < sizeof(T); ++i)
        v |= T(g_far[far_physical(segment, offset + i)]) << (8 * i);
    return v;
}
template <class T>
void far_write(T value, uint16_t segment, uint16_t offset) {
    for (unsigned i = 0; i < sizeof(T); ++i)
        g_far[far_physical(segment, offset + i)] = uint8_t(value >> (8 * i));
}

}  // namespace

}  // namespace boot::testing

namespace boot::io {

uint8_t inb(uint16_t port) {
    auto& p = testing::fake_ports();
    uint8_t v = p.on_read ? p.on_read(port) : 0xff;
    p.log.push_back({testing::PortAccess::In, port, v});
    return v;
}

void outb(uint8_t value, uint16_t port) {
    auto& p = testing::fake_ports();
    p.log.push_back({testing::PortAccess::Out, port, value});
    if (p.on_write) p.on_write(port, value);
}

// Recorded as the two byte writes that the bus makes of it, so a register model that
// watches index and data ports sees a word write like an index-then-data pair.
void outw(uint16_t value, uint16_t port) {
    outb(uint8_t(value), port);
    outb(uint8_t(value >> 8), uint16_t(port + 1));
}

void cpu_relax() { ++testing::fake_ports().relax_count; }

void halt_forever() { throw testing::Halted(); }

}  // namespace boot::io

namespace boot::far {

using testing::far_read;
using testing::far_write;

void set_fs(uint16_t segment) { testing::g_fs = segment; }
uint16_t fs() { return testing::g_fs; }
uint8_t rdfs8(uint16_t offset) { return far_read<uint8_t>(fs(), offset); }
void wrfs8(uint8_t value, uint16_t offset) { far_write(value, fs(), offset); }
uint32_t rdfs32(uint16_t offset) { return far_read<uint32_t>(fs(), offset); }
void wrfs32(uint32_t value, uint16_t offset) { far_write(value, fs(), offset); }
void set_gs(uint16_t segment) { testing::g_gs = segment; }
uint16_t gs() { return testing::g_gs; }
uint32_t rdgs32(uint16_t offset) { return far_read<uint32_t>(gs(), offset); }

}  // namespace boot::far
