// The head's long-mode check (head.S), taken from the head's own object and run on a
// virtual processor whose vendor, highest leaf and signature each case chooses. The check
// is 32-bit code with its CPUID and MSR instructions inline, so only a processor can run
// it; without a usable /dev/kvm the cases are skipped. The leaf-1 feature words are left
// out: a nested KVM (as on the project's build machines) may answer them from the host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/tools/elf_file.h"
#include "tests/host/loader/kvm_abi.h"

namespace boot::testing {
namespace {

constexpr uint32_t kMiscEnableMsr = 0x1a0;
constexpr uint64_t kXdDisable = 1ull << 34;
// What a processor's MISC_ENABLE holds besides: fast strings, no BTS, no PEBS.
constexpr uint64_t kMiscEnable = 0x1801;

constexpr uint32_t kFullEdx = 0x178bfbff;  // leaf 1 EDX of a recent processor
constexpr uint32_t kLongMode = 1u << 29;

// Guest memory: a stub that calls the check and halts, the check, a stack below kStackTop.
constexpr uint64_t kMemorySize = 0x10000;
constexpr uint64_t kStub = 0x1000;
constexpr uint64_t kCheck = 0x2000;
constexpr uint64_t kCheckRoom = 0x2000;
constexpr uint64_t kStackTop = 0x8000;

constexpr uint32_t signature(uint32_t family, uint32_t model, uint32_t ext_model = 0) {
    return (ext_model << 16) | (family << 8) | (model << 4);
}

// A processor with every feature the check asks for; the case chooses what leaf 0 and the
// signature in leaf 1 say. MISC_ENABLE starts with no-execute disabled.
struct Case {
    const char* name;
    const char* vendor;  // 12 characters
    uint32_t max_basic;
    uint32_t signature;  // leaf 1 EAX
    uint32_t result;     // 0 suitable, 1 not
    bool xd_enabled;     // MISC_ENABLE's XD-disable bit cleared by the check
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The check's bytes as the head object holds them. It is copied to another address, so
// nothing in it may need relocating.
std::vector<uint8_t> check_code() {
    std::ifstream in(ORVEX_LOADER_HEAD_OBJECT, std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    tools::elf_file elf(file, "the loader's head");
    const tools::elf_symbol* check = elf.find_symbol("long_mode_cpu_check");
    if (!check) throw std::runtime_error("no long_mode_cpu_check in the head");
    if (!elf.relocations_for(check->shndx).empty())
        throw std::runtime_error("the check's section has relocations");
    auto bytes = elf.section_bytes(elf.sections().at(check->shndx));
    if (check->value > bytes.size() || bytes.size() - check->value > kCheckRoom)
        throw std::runtime_error("the check does not fit");
    return {bytes.begin() + check->value, bytes.end()};
}

int checked(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    return r;
}

struct Mapping {
    void* p;
    size_t size;
    Mapping(size_t n, int flags, int fd)
        : p(mmap(nullptr, n, PROT_READ | PROT_WRITE, flags, fd, 0)), size(n) {
        if (p == MAP_FAILED) throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
    }
    ~Mapping() { munmap(p, size); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
};

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

struct Outcome {
    uint32_t eax;
    uint64_t misc_enable;
};

// A flat 4 GiB segment: present, code or data, 32-bit, limit in pages.
kvm_segment flat(uint16_t selector, uint8_t type) {
    return {
        .limit = ~0u, .selector = selector, .type = type, .present = 1, .db = 1, .s = 1, .g = 1};
}

// One run of the check on a new virtual machine, called as the head calls it: 32-bit
// protected mode, paging off, flat segments.
Outcome run_check(int kvm, const std::vector<uint8_t>& code, const Case& c) {
    Fd vm(checked(ioctl(kvm, kCreateVm, 0), "KVM_CREATE_VM"));
    checked(ioctl(vm.fd, kSetTssAddr, 0xfffbd000ul), "KVM_SET_TSS_ADDR");
    Mapping guest(kMemorySize, MAP_PRIVATE | MAP_ANONYMOUS, -1);
    auto* memory = static_cast<uint8_t*>(guest.p);
    kvm_userspace_memory_region region{0, 0, 0, kMemorySize, reinterpret_cast<uint64_t>(memory)};
    checked(ioctl(vm.fd, kSetUserMemoryRegion, &region), "KVM_SET_USER_MEMORY_REGION");

    const int32_t rel = int32_t(kCheck - (kStub + 5));
    const uint8_t stub[] = {
        0xe8, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24),
        0xf4};  // call long_mode_cpu_check; hlt
    std::memcpy(memory + kStub, stub, sizeof stub);
    std::memcpy(memory + kCheck, code.data(), code.size());

    Fd cpu(checked(ioctl(vm.fd, kCreateVcpu, 0), "KVM_CREATE_VCPU"));
    const uint32_t leaves[][5] = {{0, c.max_basic, 0, 0, 0},
                                  {1, c.signature, 0, 0x80202001, kFullEdx},
                                  {0x80000000, 0x80000001, 0, 0, 0},
                                  {0x80000001, 0, 0, 0x1, kLongMode}};
    kvm_table<kvm_cpuid_entry2, sizeof leaves / sizeof leaves[0]> table{};
    table.count = sizeof leaves / sizeof leaves[0];
    for (size_t i = 0; i < table.count; ++i) {
        kvm_cpuid_entry2& e = table.entries[i];
        e.function = leaves[i][0];
        e.eax = leaves[i][1];
        e.ebx = leaves[i][2];
        e.ecx = leaves[i][3];
        e.edx = leaves[i][4];
    }
    // The vendor: EBX, EDX, ECX of leaf 0.
    std::memcpy(&table.entries[0].ebx, c.vendor, 4);
    std::memcpy(&table.entries[0].edx, c.vendor + 4, 4);
    std::memcpy(&table.entries[0].ecx, c.vendor + 8, 4);
    checked(ioctl(cpu.fd, kSetCpuid2, &table), "KVM_SET_CPUID2");

    kvm_table<kvm_msr_entry, 1> msrs{1, 0, {{kMiscEnableMsr, 0, kMiscEnable | kXdDisable}}};
    if (checked(ioctl(cpu.fd, kSetMsrs, &msrs), "KVM_SET_MSRS") != 1)
        throw std::runtime_error("MISC_ENABLE not taken");

    kvm_sregs sregs;
    checked(ioctl(cpu.fd, kGetSregs, &sregs), "KVM_GET_SREGS");
    sregs.cs = flat(0x10, 0xb);
    sregs.ds = sregs.es = sregs.fs = sregs.gs = sregs.ss = flat(0x18, 0x3);
    sregs.cr0 = 0x11;  // PE and ET: protected mode, paging off
    sregs.cr4 = 0;
    sregs.efer = 0;
    checked(ioctl(cpu.fd, kSetSregs, &sregs), "KVM_SET_SREGS");
    kvm_regs regs{};
    regs.rip = kStub;
    regs.rsp = kStackTop;
    regs.rflags = 0x2;
    checked(ioctl(cpu.fd, kSetRegs, &regs), "KVM_SET_REGS");

    const int run_size = checked(ioctl(kvm, kGetVcpuMmapSize, 0), "KVM_GET_VCPU_MMAP_SIZE");
    Mapping run(size_t(run_size), MAP_SHARED, cpu.fd);
    checked(ioctl(cpu.fd, kRun, 0), "KVM_RUN");
    const uint32_t exit_reason = static_cast<kvm_run_head*>(run.p)->exit_reason;
    checked(ioctl(cpu.fd, kGetRegs, &regs), "KVM_GET_REGS");
    if (exit_reason != kExitHlt || regs.rip != kStub + sizeof stub)
        throw std::runtime_error("the check did not return to the stub: exit " +
                                 std::to_string(exit_reason) + " at " + std::to_string(regs.rip));
    if (checked(ioctl(cpu.fd, kGetMsrs, &msrs), "KVM_GET_MSRS") != 1)
        throw std::runtime_error("MISC_ENABLE not read");
    return {uint32_t(regs.rax), msrs.entries[0].data};
}

class LongModeCpuCheck : public ::testing::TestWithParam<Case> {};

TEST_P(LongModeCpuCheck, ResultAndMiscEnable) {
    Fd kvm(open("/dev/kvm", O_RDWR | O_CLOEXEC));
    if (kvm.fd < 0 || ioctl(kvm.fd, kCheckExtension, kCapExtCpuid) <= 0)
        GTEST_SKIP() << "no usable /dev/kvm here";
    const Case& c = GetParam();
    Outcome o = run_check(kvm.fd, check_code(), c);
    EXPECT_EQ(o.eax, c.result);
    EXPECT_EQ(o.misc_enable, c.xd_enabled ? kMiscEnable : kMiscEnable | kXdDisable);
}

INSTANTIATE_TEST_SUITE_P(
    Processors, LongModeCpuCheck,
    ::testing::Values(
        // From family 6 model 13 on, an Intel processor gets no-execute back; the family
        // and model add their extended fields.
        Case{"IntelFamily6Model13", "GenuineIntel", 0xd, signature(6, 13), 0, true},
        Case{"IntelFamily15", "GenuineIntel", 0xd, signature(15, 2), 0, true},
        Case{"IntelExtendedModelCounts", "GenuineIntel", 0xd, signature(6, 10, 1), 0, true},
        Case{"IntelFamily6Model12LeftAlone", "GenuineIntel", 0xd, signature(6, 12), 0, false},
        Case{"IntelFamily5LeftAlone", "GenuineIntel", 0xd, signature(5, 15), 0, false},
        Case{"OtherVendorLeftAlone", "AuthenticAMD", 0xd, signature(15, 2), 0, false},
        // A highest basic leaf of 0 leaves no leaf 1 to trust, whatever leaf 1 answers;
        // the check stops before it could touch MISC_ENABLE.
        Case{"HighestBasicLeaf0", "GenuineIntel", 0, signature(6, 13), 1, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boot::testing
