// The host's KVM interface, as far as the long-mode check's test drives it: the x86 records
// of its public API and the request numbers. The records are an ABI with natural alignment,
// and each request number carries the size of its record, so every layout is checked here.
#pragma once

#include <sys/ioctl.h>

#include "boot/base.h"

namespace boot::testing {

constexpr unsigned kKvmIoctlType = 0xae;

// A segment register with its hidden part, one flag per byte.
struct kvm_segment {
    uint64_t base;
    uint32_t limit;
    uint16_t selector;
    uint8_t type, present, dpl, db, s, l, g, avl;
    uint8_t unusable, padding;
};
BOOT_ASSERT_SIZE(kvm_segment, 24);
BOOT_ASSERT_OFFSET(kvm_segment, limit, 8);
BOOT_ASSERT_OFFSET(kvm_segment, selector, 12);
BOOT_ASSERT_OFFSET(kvm_segment, type, 14);
BOOT_ASSERT_OFFSET(kvm_segment, present, 15);
BOOT_ASSERT_OFFSET(kvm_segment, db, 17);
BOOT_ASSERT_OFFSET(kvm_segment, s, 18);
BOOT_ASSERT_OFFSET(kvm_segment, g, 20);

// GDTR or IDTR.
struct kvm_dtable {
    uint64_t base;
    uint16_t limit;
    uint16_t padding[3];
};
BOOT_ASSERT_SIZE(kvm_dtable, 16);

// The special registers: segments, descriptor tables, control registers, EFER, the local
// APIC's base and the pending-interrupt bitmap (256 vectors).
struct kvm_sregs {
    kvm_segment cs, ds, es, fs, gs, ss;
    kvm_segment tr, ldt;
    kvm_dtable gdt, idt;
    uint64_t cr0, cr2, cr3, cr4, cr8;
    uint64_t efer;
    uint64_t apic_base;
    uint64_t interrupt_bitmap[4];
};
BOOT_ASSERT_SIZE(kvm_sregs, 312);
BOOT_ASSERT_OFFSET(kvm_sregs, cs, 0);
BOOT_ASSERT_OFFSET(kvm_sregs, ds, 24);
BOOT_ASSERT_OFFSET(kvm_sregs, es, 48);
BOOT_ASSERT_OFFSET(kvm_sregs, fs, 72);
BOOT_ASSERT_OFFSET(kvm_sregs, gs, 96);
BOOT_ASSERT_OFFSET(kvm_sregs, ss, 120);
BOOT_ASSERT_OFFSET(kvm_sregs, cr0, 224);
BOOT_ASSERT_OFFSET(kvm_sregs, cr4, 248);
BOOT_ASSERT_OFFSET(kvm_sregs, efer, 264);

// The general registers, RIP and RFLAGS.
struct kvm_regs {
    uint64_t rax, rbx, rcx, rdx;
    uint64_t rsi, rdi, rsp, rbp;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint64_t rip, rflags;
};
BOOT_ASSERT_SIZE(kvm_regs, 144);
BOOT_ASSERT_OFFSET(kvm_regs, rax, 0);
BOOT_ASSERT_OFFSET(kvm_regs, rsp, 48);
BOOT_ASSERT_OFFSET(kvm_regs, rip, 128);
BOOT_ASSERT_OFFSET(kvm_regs, rflags, 136);

// One CPUID leaf (and subleaf) as the virtual processor answers it.
struct kvm_cpuid_entry2 {
    uint32_t function, index, flags;
    uint32_t eax, ebx, ecx, edx;
    uint32_t padding[3];
};
BOOT_ASSERT_SIZE(kvm_cpuid_entry2, 40);
BOOT_ASSERT_OFFSET(kvm_cpuid_entry2, function, 0);
BOOT_ASSERT_OFFSET(kvm_cpuid_entry2, eax, 12);
BOOT_ASSERT_OFFSET(kvm_cpuid_entry2, ebx, 16);
BOOT_ASSERT_OFFSET(kvm_cpuid_entry2, ecx, 20);
BOOT_ASSERT_OFFSET(kvm_cpuid_entry2, edx, 24);

struct kvm_msr_entry {
    uint32_t index, reserved;
    uint64_t data;
};
BOOT_ASSERT_SIZE(kvm_msr_entry, 16);
BOOT_ASSERT_OFFSET(kvm_msr_entry, index, 0);
BOOT_ASSERT_OFFSET(kvm_msr_entry, data, 8);

// A slot of guest physical memory backed by the test's own mapping.
struct kvm_userspace_memory_region {
    uint32_t slot, flags;
    uint64_t guest_phys_addr, memory_size, userspace_addr;
};
BOOT_ASSERT_SIZE(kvm_userspace_memory_region, 32);
BOOT_ASSERT_OFFSET(kvm_userspace_memory_region, slot, 0);
BOOT_ASSERT_OFFSET(kvm_userspace_memory_region, flags, 4);
BOOT_ASSERT_OFFSET(kvm_userspace_memory_region, guest_phys_addr, 8);
BOOT_ASSERT_OFFSET(kvm_userspace_memory_region, memory_size, 16);
BOOT_ASSERT_OFFSET(kvm_userspace_memory_region, userspace_addr, 24);

// The start of the run area that the virtual processor shares with the test: the
// interrupt-window request, the immediate-exit flag and padding, then why it stopped. The
// rest of the area (its size comes from the VCPU mmap-size request) is not read here.
struct kvm_run_head {
    uint8_t requests[8];
    uint32_t exit_reason;
};
BOOT_ASSERT_OFFSET(kvm_run_head, exit_reason, 8);

// The CPUID and MSR tables: an 8-byte head (the count and padding), then as many entries as
// the count says. Their request numbers carry the head's size alone, so any count fits.
template <typename Entry, size_t N>
struct kvm_table {
    uint32_t count;
    uint32_t padding;
    Entry entries[N];
};
constexpr unsigned kKvmTableHead = 8;
static_assert(__builtin_offsetof(kvm_table<kvm_cpuid_entry2, 1>, entries) == kKvmTableHead);
static_assert(__builtin_offsetof(kvm_table<kvm_msr_entry, 1>, entries) == kKvmTableHead);

// Requests to the device.
constexpr unsigned long kCreateVm = _IO(kKvmIoctlType, 0x01);
constexpr unsigned long kCheckExtension = _IO(kKvmIoctlType, 0x03);
constexpr unsigned long kGetVcpuMmapSize = _IO(kKvmIoctlType, 0x04);
// Requests to a virtual machine.
constexpr unsigned long kCreateVcpu = _IO(kKvmIoctlType, 0x41);
constexpr unsigned long kSetUserMemoryRegion =
    _IOW(kKvmIoctlType, 0x46, kvm_userspace_memory_region);
constexpr unsigned long kSetTssAddr = _IO(kKvmIoctlType, 0x47);
// Requests to a virtual processor.
constexpr unsigned long kRun = _IO(kKvmIoctlType, 0x80);
constexpr unsigned long kGetRegs = _IOR(kKvmIoctlType, 0x81, kvm_regs);
constexpr unsigned long kSetRegs = _IOW(kKvmIoctlType, 0x82, kvm_regs);
constexpr unsigned long kGetSregs = _IOR(kKvmIoctlType, 0x83, kvm_sregs);
constexpr unsigned long kSetSregs = _IOW(kKvmIoctlType, 0x84, kvm_sregs);
constexpr unsigned long kGetMsrs = _IOC(_IOC_READ | _IOC_WRITE, kKvmIoctlType, 0x88, kKvmTableHead);
constexpr unsigned long kSetMsrs = _IOC(_IOC_WRITE, kKvmIoctlType, 0x89, kKvmTableHead);
constexpr unsigned long kSetCpuid2 = _IOC(_IOC_WRITE, kKvmIoctlType, 0x90, kKvmTableHead);

// The capability that a CPUID table can be set (the CPUID2 request).
constexpr int kCapExtCpuid = 7;
// A run that stopped at HLT.
constexpr uint32_t kExitHlt = 5;

}  // namespace boot::testing
