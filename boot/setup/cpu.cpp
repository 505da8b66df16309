#include "boot/setup/cpu.h"

#include "boot/cmdline.h"
#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/hw.h"

namespace boot {

cpu_features cpu_record;
uint32_t cpu_vendor[3];
uint32_t missing_flags[kCpuFlagWords];
bool cpu_flags_read;

namespace {

constexpr int kRequiredLevel = 64;

// Word 0 (CPUID 1 EDX): fpu pse msr pae cx8 cmov fxsr sse sse2; word 1 (CPUID
// 0x80000001 EDX): lm.
constexpr uint32_t required_flags[kCpuFlagWords] = {0x07008169, 0x20000000};

enum : uint32_t {
    F0_FPU = 1u << 0,
    F0_PAE = 1u << 6,
    F0_CX8 = 1u << 8,
    F0_SSE = 1u << 25,
    F0_SSE2 = 1u << 26,
    F1_LM = 1u << 29,
};

enum : uint32_t {
    CR0_EM = 1u << 2,
    CR0_TS = 1u << 3,
};

// (word, bit, name) entries sorted by word and bit; the empty name at 12:31 ends the
// table, since no position lies beyond it.
// clang-format off
const char feature_names[] =
    "\x00\x00" "fpu\0"
    "\x00\x03" "pse\0"
    "\x00\x05" "msr\0"
    "\x00\x06" "pae\0"
    "\x00\x08" "cx8\0"
    "\x00\x0f" "cmov\0"
    "\x00\x18" "fxsr\0"
    "\x00\x19" "sse\0"
    "\x00\x1a" "sse2\0"
    "\x01\x1d" "lm\0"
    "\x03\x14" "nopl\0"
    "\x0c\x1f" "";
// clang-format on

// Vendor strings as CPUID leaf 0 returns them: EBX, EDX, ECX.
constexpr uint32_t vendor_amd[3] = {0x68747541, 0x69746e65, 0x444d4163};        // AuthenticAMD
constexpr uint32_t vendor_centaur[3] = {0x746e6543, 0x48727561, 0x736c7561};    // CentaurHauls
constexpr uint32_t vendor_transmeta[3] = {0x756e6547, 0x54656e69, 0x3638784d};  // GenuineTMx86
constexpr uint32_t vendor_intel[3] = {0x756e6547, 0x49656e69, 0x6c65746e};      // GenuineIntel

bool vendor_is(const uint32_t (&v)[3]) {
    return cpu_vendor[0] == v[0] && cpu_vendor[1] == v[1] && cpu_vendor[2] == v[2];
}

// Returns the mask with bit i set when word i has a missing bit.
int compute_missing() {
    int mask = 0;
    for (int i = 0; i < kCpuFlagWords; ++i) {
        missing_flags[i] = required_flags[i] & ~cpu_record.flags[i];
        if (missing_flags[i]) mask |= 1 << i;
    }
    return mask;
}

void fpu_probe() {
    uint32_t cr0 = setup_hw::read_cr0();
    if (cr0 & (CR0_EM | CR0_TS)) setup_hw::write_cr0(cr0 & ~(CR0_EM | CR0_TS));
    uint16_t status = 0xffff, control = 0xffff;
    setup_hw::fpu_init_store(&status, &control);
    if (status == 0 && (control & 0x103f) == 0x003f) cpu_record.flags[0] |= F0_FPU;
}

const char* level_name(int level, char* buf) {
    if (level == 64) return "x86-64";
    sprintf(buf, "i%d86", level == 15 ? 6 : level);
    return buf;
}

}  // namespace

int eflags_bit_sticks(uint32_t mask) {
    uint32_t saved = setup_hw::read_eflags();
    setup_hw::write_eflags(saved ^ mask);
    uint32_t changed = setup_hw::read_eflags();
    setup_hw::write_eflags(saved);
    return ((saved ^ changed) & mask) != 0;
}

void cpu_read_flags() {
    if (cpu_flags_read) return;
    cpu_flags_read = true;

    fpu_probe();
    if (!eflags_bit_sticks(X86_EFLAGS_ID)) return;

    setup_hw::cpuid_regs r = setup_hw::cpuid(0);
    uint32_t max_basic = r.eax;
    cpu_vendor[0] = r.ebx;
    cpu_vendor[1] = r.edx;
    cpu_vendor[2] = r.ecx;

    if (max_basic >= 1 && max_basic <= 0xffff) {
        r = setup_hw::cpuid(1);
        cpu_record.flags[4] = r.ecx;
        cpu_record.flags[0] = r.edx;
        cpu_record.level = int32_t((r.eax >> 8) & 15);
        cpu_record.model = int32_t((r.eax >> 4) & 15);
        if (cpu_record.level >= 6) cpu_record.model += int32_t((r.eax >> 12) & 0xf0);
    }

    r = setup_hw::cpuid(0x80000000);
    if (r.eax >= 0x80000001 && r.eax <= 0x8000ffff) {
        r = setup_hw::cpuid(0x80000001);
        cpu_record.flags[6] = r.ecx;
        cpu_record.flags[1] = r.edx;
    }
}

int cpu_check(int* level, int* required_level, uint32_t** missing) {
    for (uint32_t& w : cpu_record.flags) w = 0;
    cpu_record.level = 3;
    if (eflags_bit_sticks(X86_EFLAGS_AC)) cpu_record.level = 4;

    cpu_read_flags();
    int mask = compute_missing();
    // The PAE exception below is for family-6 models; the level no longer says the
    // family once long mode has raised it to 64.
    const int32_t family = cpu_record.level;
    if (cpu_record.flags[1] & F1_LM) cpu_record.level = 64;

    if (mask == 1) {
        uint32_t m0 = missing_flags[0];
        if (!(m0 & ~(F0_SSE | F0_SSE2)) && vendor_is(vendor_amd)) {
            // SSE switched off in the hardware configuration register: switch it on.
            uint32_t lo, hi;
            setup_hw::rdmsr(0xc0010015, &lo, &hi);
            setup_hw::wrmsr(0xc0010015, lo & ~(1u << 15), hi);
            cpu_record.flags[0] = setup_hw::cpuid(1).edx;
            mask = compute_missing();
        } else if (m0 == F0_CX8 && vendor_is(vendor_centaur) && cpu_record.model >= 6) {
            // These processors have CMPXCHG8B but report it only when asked to.
            uint32_t lo, hi;
            setup_hw::rdmsr(0x1107, &lo, &hi);
            setup_hw::wrmsr(0x1107, lo | 0x82, hi);
            cpu_record.flags[0] |= F0_CX8;
            mask = compute_missing();
        } else if (vendor_is(vendor_transmeta)) {
            // Unmask every feature for one CPUID reading, then put the mask back.
            uint32_t lo, hi;
            setup_hw::rdmsr(0x80860004, &lo, &hi);
            setup_hw::wrmsr(0x80860004, 0xffffffff, hi);
            cpu_record.flags[0] = setup_hw::cpuid(1).edx;
            setup_hw::wrmsr(0x80860004, lo, hi);
            mask = compute_missing();
        } else if (m0 == F0_PAE && vendor_is(vendor_intel) && family == 6 &&
                   (cpu_record.model == 9 || cpu_record.model == 13)) {
            // Some of these report no PAE although it works; the user may insist.
            if (boot_cmdline_option_flag("forcepae") > 0) {
                setup_puts("WARNING: Forcing PAE in CPU flags\n");
                cpu_record.flags[0] |= F0_PAE;
                mask = compute_missing();
            } else {
                setup_puts(
                    "WARNING: PAE disabled. Use parameter 'forcepae' to enable at your "
                    "own risk!\n");
            }
        }
    }

    if (level) *level = cpu_record.level;
    if (required_level) *required_level = kRequiredLevel;
    if (missing) *missing = mask ? missing_flags : nullptr;
    return (cpu_record.level < kRequiredLevel || mask) ? -1 : 0;
}

int cpu_validate() {
    int level, required;
    uint32_t* missing;
    cpu_check(&level, &required, &missing);

    if (level < required) {
        char buf[16];
        setup_printf("This kernel requires an %s CPU, ", level_name(required, buf));
        setup_printf("but only detected an %s CPU.\n", level_name(level, buf));
        return -1;
    }
    if (!missing) return 0;

    setup_puts("This kernel requires the following features not present on the CPU:\n");
    const uint8_t* entry = reinterpret_cast<const uint8_t*>(feature_names);
    for (int i = 0; i < kCpuFlagWords; ++i) {
        uint32_t bits = missing[i];
        for (int j = 0; j < 32; ++j) {
            if (entry[0] < i || (entry[0] == i && entry[1] < j)) {
                entry += 2;
                while (*entry++) {
                }
            }
            if (bits & 1) {
                const char* name = reinterpret_cast<const char*>(entry + 2);
                if (entry[0] == i && entry[1] == j && *name)
                    setup_printf("%s ", name);
                else
                    setup_printf("%d:%d ", i, j);
            }
            bits >>= 1;
        }
    }
    setup_putchar('\n');
    return -1;
}

}  // namespace boot
