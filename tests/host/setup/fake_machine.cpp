#include "tests/host/setup/fake_machine.h"

#include <cstring>

#include "boot/setup/pm.h"

namespace boot::testing {

// Teletype output makes one call per character, so dropping it leaves the service requests in
// their original order.
std::vector<BiosCall> FakeBios::service_calls() const {
    std::vector<BiosCall> out;
    for (const auto& c : calls)
        if (!(c.int_no == 0x10 && c.in.ah == 0x0e)) out.push_back(c);
    return out;
}

FakeBios& fake_bios() {
    static FakeBios bios;
    return bios;
}

FakeMachine& fake_machine() {
    static FakeMachine machine;
    return machine;
}

void FakeMachine::set_vendor(const char (&vendor)[13], uint32_t max_basic) {
    setup_hw::cpuid_regs r{max_basic, 0, 0, 0};
    // CPUID spreads the vendor over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel". The
    // terminating null is not copied.
    std::memcpy(&r.ebx, vendor, 4);
    std::memcpy(&r.edx, vendor + 4, 4);
    std::memcpy(&r.ecx, vendor + 8, 4);
    cpuid[0] = r;
    // Or-ed in, so bits a test opened earlier stay changeable.
    eflags_changeable |= X86_EFLAGS_AC | X86_EFLAGS_ID;
}

void FakeMachine::set_leaf1(uint32_t eax, uint32_t ecx, uint32_t edx) {
    cpuid[1] = {eax, 0, ecx, edx};
}

void FakeMachine::set_extended(uint32_t ecx, uint32_t edx, uint32_t max_extended) {
    cpuid[0x80000000] = {max_extended, 0, 0, 0};
    cpuid[0x80000001] = {0, 0, ecx, edx};
}

}  // namespace boot::testing

using boot::testing::fake_bios;
using boot::testing::fake_machine;

extern "C" void bios_call(uint8_t int_no, const boot::bios_regs* ireg, boot::bios_regs* oreg) {
    auto& bios = fake_bios();
    bios.calls.push_back({int_no, *ireg});
    // Starts as the input, so without a service the caller gets its own registers back, a preset
    // carry included.
    boot::bios_regs out = *ireg;
    if (int_no == 0x10 && ireg->ah == 0x0e)
        bios.screen.push_back(char(ireg->al));
    else if (bios.service)
        out = bios.service(int_no, *ireg);
    // Written last from a separate copy, so both pointers may name the same block.
    if (oreg) *oreg = out;
}

extern "C" void pm_jump(uint32_t entry, uint32_t boot_params_address) {
    // The real jump does not return; throwing ends the setup code here and hands both arguments to
    // the test.
    throw boot::testing::PmJumped{entry, boot_params_address};
}

namespace boot::setup_hw {

uint16_t ds() { return fake_machine().ds; }
uint16_t stack_pointer() { return fake_machine().sp; }

uint32_t read_eflags() { return fake_machine().eflags; }
void write_eflags(uint32_t flags) {
    auto& m = fake_machine();
    // With only AC changeable, writing 0x40246 over 0x246 sticks, while writing 0x200246 leaves
    // 0x246.
    m.eflags = (m.eflags & ~m.eflags_changeable) | (flags & m.eflags_changeable);
}

cpuid_regs cpuid(uint32_t leaf) {
    auto& m = fake_machine();
    auto it = m.cpuid.find(leaf);
    return it == m.cpuid.end() ? cpuid_regs{} : it->second;
}

void rdmsr(uint32_t msr, uint32_t* lo, uint32_t* hi) {
    auto& m = fake_machine();
    m.msr_reads.push_back(msr);
    // An MSR that no test set is created here and reads as zero.
    uint64_t v = m.msrs[msr];
    *lo = uint32_t(v);
    *hi = uint32_t(v >> 32);
}
void wrmsr(uint32_t msr, uint32_t lo, uint32_t hi) {
    auto& m = fake_machine();
    uint64_t v = (uint64_t(hi) << 32) | lo;
    m.msrs[msr] = v;
    m.msr_writes.push_back({msr, v});
    if (m.on_wrmsr) m.on_wrmsr(msr, v);
}

uint32_t read_cr0() { return fake_machine().cr0; }
void write_cr0(uint32_t cr0) {
    fake_machine().cr0 = cr0;
    fake_machine().cr0_writes.push_back(cr0);
}

void fpu_init_store(uint16_t* status, uint16_t* control) {
    // A caller notices the missing x87 only by presetting both words to something else.
    if (!fake_machine().fpu) return;  // nothing answers: the stores never happen
    *status = 0;
    *control = 0x037f;
}

// Copies the limit and base record, not the table it points to.
void load_idt(const desc_ptr* p) { fake_machine().idt_loads.push_back(*p); }
void load_gdt(const desc_ptr* p) { fake_machine().gdt_loads.push_back(*p); }
void cli() { ++fake_machine().cli_count; }
void far_call_hook(uint32_t far_pointer) {
    auto& m = fake_machine();
    m.hook_calls.push_back(far_pointer);
    if (m.on_hook) m.on_hook();
}

}  // namespace boot::setup_hw
