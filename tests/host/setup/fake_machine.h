// Host stand-ins for the setup program's BIOS door and its processor seam (hw.h): a fake
// BIOS (a function from a register block to a register block), a processor with scripted
// CPUID leaves, MSRs, changeable EFLAGS bits, CR0 and an x87, and a recorder for the
// descriptor tables and the mode switch. Far memory, FS, GS and the A20 line are the shared
// fake's (tests/fakes).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "boot/setup/bios.h"
#include "boot/setup/hw.h"

namespace boot::testing {

struct BiosCall {
    uint8_t int_no;
    bios_regs in;
};

class FakeBios {
  public:
    // Answers every interrupt but the teletype output; by default a BIOS that changes
    // nothing (so the preset carry says "failed").
    std::function<bios_regs(uint8_t, const bios_regs&)> service;
    std::vector<BiosCall> calls;  // every call, teletype output included
    std::string screen;           // what int 0x10 AH=0x0e wrote

    void reset() {
        service = nullptr;
        calls.clear();
        screen.clear();
    }
    // The calls other than teletype output.
    std::vector<BiosCall> service_calls() const;
};
FakeBios& fake_bios();

struct MsrWrite {
    uint32_t msr;
    uint64_t value;
    bool operator==(const MsrWrite&) const = default;
};

// Thrown by pm_jump: the setup handed over to the 32-bit entry.
struct PmJumped {
    uint32_t entry;
    uint32_t boot_params;
};

class FakeMachine {
  public:
    // Segment registers other than FS and GS (which boot/setup/far.h's fake keeps).
    uint16_t ds = 0x1000;
    uint16_t sp = 0xfff0;

    // EFLAGS: bits in `changeable` follow writes, the rest keep their value.
    uint32_t eflags = 0x00000002;
    uint32_t eflags_changeable = 0;

    std::map<uint32_t, setup_hw::cpuid_regs> cpuid;  // an absent leaf reads all zero
    std::map<uint32_t, uint64_t> msrs;
    std::vector<uint32_t> msr_reads;
    std::vector<MsrWrite> msr_writes;
    std::function<void(uint32_t msr, uint64_t value)> on_wrmsr;  // a model may react

    uint32_t cr0 = 0x00000010;
    std::vector<uint32_t> cr0_writes;
    bool fpu = false;  // an x87 answers FNINIT

    std::vector<setup_hw::desc_ptr> idt_loads, gdt_loads;
    int cli_count = 0;
    std::vector<uint32_t> hook_calls;
    std::function<void()> on_hook;

    // Processor data: family/model/stepping go into leaf 1's EAX as CPUID encodes them.
    void set_vendor(const char (&vendor)[13], uint32_t max_basic = 1);
    void set_leaf1(uint32_t eax, uint32_t ecx, uint32_t edx);
    void set_extended(uint32_t ecx, uint32_t edx, uint32_t max_extended = 0x80000001);

    void reset() { *this = FakeMachine{}; }
};
FakeMachine& fake_machine();

// Leaf 1 EAX for a family, model and extended model.
constexpr uint32_t cpuid_signature(uint32_t family, uint32_t model, uint32_t ext_model = 0) {
    return (ext_model << 16) | (family << 8) | (model << 4);
}

}  // namespace boot::testing
