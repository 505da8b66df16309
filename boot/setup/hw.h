// The setup program's own hardware seam: DS and the stack pointer, EFLAGS, CPUID, MSRs,
// CR0, the x87 probe, the descriptor-table registers, interrupts and the boot loader's
// real-mode hook. Far memory (FS and GS) has its own seam, far.h.
//
// The real side is a few lines of inline assembly; the host side is declared here and
// defined by the tests (tests/host/setup), which model the processor.
#pragma once

#include "boot/base.h"
#include "boot/io.h"

namespace boot::setup_hw {

// A descriptor-table register image: 16-bit limit, 32-bit base.
struct BOOT_PACKED desc_ptr {
    uint16_t limit;
    uint32_t base;
};
BOOT_ASSERT_SIZE(desc_ptr, 6);

struct cpuid_regs {
    uint32_t eax, ebx, ecx, edx;
};

#if defined(ORVEX_HOST)
uint16_t ds();
uint16_t stack_pointer();
uint32_t read_eflags();
void write_eflags(uint32_t flags);
cpuid_regs cpuid(uint32_t leaf);
void rdmsr(uint32_t msr, uint32_t* lo, uint32_t* hi);
void wrmsr(uint32_t msr, uint32_t lo, uint32_t hi);
uint32_t read_cr0();
void write_cr0(uint32_t cr0);
void fpu_init_store(uint16_t* status, uint16_t* control);
void load_idt(const desc_ptr* p);
void load_gdt(const desc_ptr* p);
void cli();
void far_call_hook(uint32_t far_pointer);
#else
inline uint16_t ds() {
    uint16_t s;
    asm volatile("movw %%ds, %0" : "=rm"(s));
    return s;
}
inline uint16_t stack_pointer() {
    uint16_t s;
    asm volatile("movw %%sp, %0" : "=rm"(s));
    return s;
}
// Registers only: a stack-relative operand would be off by the push inside the asm.
inline uint32_t read_eflags() {
    uint32_t f;
    asm volatile("pushfl; popl %0" : "=r"(f));
    return f;
}
inline void write_eflags(uint32_t flags) {
    asm volatile("pushl %0; popfl" : : "r"(flags) : "memory", "cc");
}
inline cpuid_regs cpuid(uint32_t leaf) {
    cpuid_regs r;
    asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "0"(leaf), "2"(0));
    return r;
}
inline void rdmsr(uint32_t msr, uint32_t* lo, uint32_t* hi) {
    asm volatile("rdmsr" : "=a"(*lo), "=d"(*hi) : "c"(msr));
}
inline void wrmsr(uint32_t msr, uint32_t lo, uint32_t hi) {
    asm volatile("wrmsr" : : "c"(msr), "a"(lo), "d"(hi) : "memory");
}
inline uint32_t read_cr0() {
    uint32_t v;
    asm volatile("movl %%cr0, %0" : "=r"(v));
    return v;
}
inline void write_cr0(uint32_t cr0) { asm volatile("movl %0, %%cr0" : : "r"(cr0) : "memory"); }
inline void fpu_init_store(uint16_t* status, uint16_t* control) {
    asm volatile("fninit; fnstsw %0; fnstcw %1" : "+m"(*status), "+m"(*control));
}
inline void load_idt(const desc_ptr* p) { asm volatile("lidtl %0" : : "m"(*p)); }
inline void load_gdt(const desc_ptr* p) { asm volatile("lgdtl %0" : : "m"(*p)); }
inline void cli() { asm volatile("cli" ::: "memory"); }
// The hook is the boot loader's real-mode code; it may change any general register.
inline void far_call_hook(uint32_t far_pointer) {
    asm volatile("lcallw *%0"
                 :
                 : "m"(far_pointer)
                 : "eax", "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
}
#endif

// A short delay: a write to the unused diagnostic port.
inline void io_delay() { io::outb(0, 0x80); }

}  // namespace boot::setup_hw
