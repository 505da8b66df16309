/*
 * Runs the setup's processor check against a scripted processor and compares return codes, printed
 * text, recorded feature words and the MSR and CR0 traffic. A typical test scripts the processor
 * with processor(), then calls validate(), or goes one level down to cpu_check() or
 * cpu_read_flags(). The script has to be in place before the first of these calls, because the
 * feature words are read once and then kept. Parameterized suites cover cases that differ only in
 * data, and single tests cover the vendor fix-ups, where a hook on MSR writes lets the processor
 * react. The processor, the BIOS screen and cpu_record are global, so a test counts on starting
 * from clean ones.
 */
#include "boot/setup/cpu.h"

#include <string>

#include "tests/host/setup/row_name.h"
#include "tests/host/setup/setup_fixture.h"

namespace boot::testing {
namespace {

// Bits of leaf 1 EDX, which cpu_record keeps as feature word 0.
constexpr uint32_t FPU = 1u << 0, PSE = 1u << 3, PAE = 1u << 6, CX8 = 1u << 8, CMOV = 1u << 15,
                   SSE = 1u << 25, SSE2 = 1u << 26;
// Lives in leaf 0x80000001 EDX, feature word 1, so lacking it together with one of the bits above
// means missing bits in two words.
constexpr uint32_t LM = 1u << 29;
// Leaf 1 EDX of a recent processor: every required bit and many more.
constexpr uint32_t kFullEdx = 0x178bfbff;

// Ends without a line feed because the level name and " CPU." follow it directly.
const char kLevelMessage[] = "This kernel requires an x86-64 CPU, but only detected an ";
const char kFeatureHeader[] =
    "This kernel requires the following features not present on the CPU:\n";
const char kForcing[] = "WARNING: Forcing PAE in CPU flags\n";
const char kPaeDisabled[] =
    "WARNING: PAE disabled. Use parameter 'forcepae' to enable at your own risk!\n";

// What the BIOS screen shows for a text: each line feed preceded by a carriage return.
std::string screen(const std::string& text) {
    std::string s;
    for (char ch : text) {
        if (ch == '\n') s += '\r';
        s += ch;
    }
    return s;
}

class CpuTest : public SetupTest {
  protected:
    // A 64-bit processor of the given vendor that lacks the given leaf-1 EDX bits.
    void processor(const char (&vendor)[13], uint32_t signature, uint32_t missing_edx = 0,
                   bool long_mode = true) {
        // Also makes the AC and ID bits of EFLAGS changeable, which is what lets the code under
        // test find CPUID at all.
        fake_machine().set_vendor(vendor);
        // Clears just the requested bits: lacking SSE2, 0x178bfbff becomes 0x138bfbff.
        fake_machine().set_leaf1(signature, 0x80202001, kFullEdx & ~missing_edx);
        fake_machine().set_extended(0x1, long_mode ? LM : 0);
    }
    // The fake screen accumulates, so output holds everything printed since the test began, not
    // only by this call.
    int validate() {
        int r = cpu_validate();
        output = fake_bios().screen;
        return r;
    }
    std::string output;
};

struct LevelCase {
    const char* name;
    // Used only when signature is 0; otherwise processor() opens both AC and ID.
    uint32_t eflags_changeable;
    uint32_t signature;  // 0: no CPUID
    const char* level;
};

class CpuLevel : public CpuTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(CpuLevel, LevelTooLowIsNamed) {
    const LevelCase& c = GetParam();
    if (c.signature) {
        // Without long mode and, for good measure, without sse2 either: the level
        // message alone is printed.
        processor("GenuineIntel", c.signature, SSE2, false);
    } else {
        // With ID left fixed, CPUID counts as absent, and AC alone separates an i486 from an i386.
        fake_machine().eflags_changeable = c.eflags_changeable;
    }
    EXPECT_EQ(validate(), -1);
    EXPECT_EQ(output, std::string(kLevelMessage) + c.level + " CPU.\r\n");
    EXPECT_TRUE(fake_machine().msr_writes.empty());
}

// The last row encodes as 0xf20: family 15 is above 6, yet the name stays i686, so the level is
// capped at 6.
INSTANTIATE_TEST_SUITE_P(Processors, CpuLevel,
                         ::testing::Values(LevelCase{"no AC, no CPUID", 0, 0, "i386"},
                                           LevelCase{"AC, no CPUID", X86_EFLAGS_AC, 0, "i486"},
                                           LevelCase{"family 5", 0, cpuid_signature(5, 2), "i586"},
                                           LevelCase{"family 6", 0, cpuid_signature(6, 15), "i686"},
                                           LevelCase{"family 15 is shown as 6", 0,
                                                     cpuid_signature(15, 2), "i686"}),
                         RowName());

struct MissingCase {
    const char* name;
    uint32_t missing;
    // Names in ascending bit order, each followed by a space, the last one included.
    const char* list;
};

class CpuMissing : public CpuTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(CpuMissing, MissingFeaturesAreListedByName) {
    const MissingCase& c = GetParam();
    // Long mode stays on, so the level requirement is met and the feature list is printed instead
    // of the level message.
    processor("GenuineIntel", cpuid_signature(6, 15), c.missing);
    EXPECT_EQ(validate(), -1);
    EXPECT_EQ(output, screen(std::string(kFeatureHeader) + c.list + "\n"));
    EXPECT_TRUE(fake_machine().msr_reads.empty());  // no fix-up for this vendor
}

INSTANTIATE_TEST_SUITE_P(Features, CpuMissing,
                         ::testing::Values(MissingCase{"sse2", SSE2, "sse2 "},
                                           MissingCase{"pse and cmov", PSE | CMOV, "pse cmov "},
                                           MissingCase{"five at once", FPU | PAE | CX8 | SSE | SSE2,
                                                       "fpu pae cx8 sse sse2 "}),
                         RowName());

TEST_F(CpuTest, GoodProcessorPassesTheCheck) {
    processor("GenuineIntel", cpuid_signature(6, 10, 9));
    int level = 0, required = 0;
    // A non-null start value, so that the null expected below must have been written by
    // cpu_check().
    uint32_t* missing = reinterpret_cast<uint32_t*>(1);
    EXPECT_EQ(cpu_check(&level, &required, &missing), 0);
    EXPECT_EQ(level, 64);
    EXPECT_EQ(required, 64);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(CpuTest, GoodProcessorPassesQuietly) {
    processor("GenuineIntel", cpuid_signature(6, 10, 9));
    EXPECT_EQ(validate(), 0);
    EXPECT_EQ(output, "");
}

TEST_F(CpuTest, RecordHoldsFamilyModelAndFeatureWords) {
    // Encodes as 0xf00906e0. The extended model 9 and the model 0xe combine to 0x9e, while the set
    // top four bits must not leak into level or model.
    processor("GenuineIntel", cpuid_signature(6, 0xe, 0x9) | 0xf0000000);
    cpu_read_flags();
    EXPECT_EQ(cpu_record.level, 6);
    EXPECT_EQ(cpu_record.model, 0x9e);
    // Word 0 is leaf 1 EDX and word 4 leaf 1 ECX; word 1 is leaf 0x80000001 EDX and word 6 its
    // ECX.
    EXPECT_EQ(cpu_record.flags[0], kFullEdx);
    EXPECT_EQ(cpu_record.flags[4], 0x80202001u);
    EXPECT_EQ(cpu_record.flags[1], LM);
    EXPECT_EQ(cpu_record.flags[6], 0x1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cpu_vendor), 12), "GenuineIntel");

    // Read once: a changed processor is not looked at again.
    fake_machine().set_leaf1(cpuid_signature(5, 1), 0, 0);
    cpu_read_flags();
    EXPECT_EQ(cpu_record.level, 6);
}

// Below family 6 the extended model is not added.
TEST_F(CpuTest, RecordModelBelowFamily6IsTheBaseModel) {
    // Encodes as 0x90540; adding the extended model here would give 0x94 instead of 4.
    processor("GenuineIntel", cpuid_signature(5, 4, 0x9));
    cpu_read_flags();
    EXPECT_EQ(cpu_record.model, 4);
}

struct LeafRangeCase {
    const char* name;
    uint32_t max_basic;
};

class CpuLeafRange : public CpuTest, public ::testing::WithParamInterface<LeafRangeCase> {};

TEST_P(CpuLeafRange, LeavesOutsideTheirRangesAreNotRead) {
    processor("GenuineIntel", cpuid_signature(6, 15));
    // Replaces the leaf 0 that processor() set. A maximum of 0 puts leaf 1 out of range. A maximum
    // of 0x10000 would pass a plain "1 <= maximum" test, so the zero words expected below show
    // that it is rejected as implausible.
    fake_machine().set_vendor("GenuineIntel", GetParam().max_basic);
    // Leaf 0x80000001 does hold LM, but the reported maximum ends one leaf below it, so reading it
    // anyway would show up in word 1.
    fake_machine().set_extended(0, LM, 0x80000000);
    int level = 0;
    // The required level and the missing words may be passed as null when only the level is
    // wanted.
    EXPECT_EQ(cpu_check(&level, nullptr, nullptr), -1);
    EXPECT_EQ(level, 4);  // only the AC bit said anything
    EXPECT_EQ(cpu_record.flags[0], 0u);
    EXPECT_EQ(cpu_record.flags[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(HighestLeaves, CpuLeafRange,
                         ::testing::Values(LeafRangeCase{"basic leaf 0 only", 0},
                                           LeafRangeCase{"basic leaves up to 0x10000", 0x10000}),
                         RowName());

TEST_F(CpuTest, FpuProbeWithoutCpuid) {
    fake_machine().fpu = true;
    // CR0 is 0x1c here; the probe has to clear EM (0x4) and TS (0x8) before it touches the x87,
    // which leaves the single write of 0x10.
    fake_machine().cr0 = 0x10 | 0x4 | 0x8;  // EM and TS set
    cpu_read_flags();
    EXPECT_EQ(cpu_record.flags[0], FPU);
    EXPECT_EQ(fake_machine().cr0_writes, std::vector<uint32_t>{0x10});
}

TEST_F(CpuTest, FpuProbeWithoutCpuidOrX87) {
    cpu_read_flags();  // no x87: the stores never happen
    EXPECT_EQ(cpu_record.flags[0], 0u);
    // The default CR0 of 0x10 has EM and TS clear already, so no write is expected.
    EXPECT_TRUE(fake_machine().cr0_writes.empty());
}

TEST_F(CpuTest, EflagsBitSticksRestoresEflags) {
    fake_machine().eflags = 0x00000246;
    fake_machine().eflags_changeable = X86_EFLAGS_AC;
    // The fake lets AC follow writes, so a flipped AC reads back flipped; a flipped ID is dropped
    // and gives 0. Both calls must leave the starting value behind.
    EXPECT_EQ(eflags_bit_sticks(X86_EFLAGS_AC), 1);
    EXPECT_EQ(fake_machine().eflags, 0x00000246u);
    EXPECT_EQ(eflags_bit_sticks(X86_EFLAGS_ID), 0);
    EXPECT_EQ(fake_machine().eflags, 0x00000246u);
}

// AMD: SSE switched off through bit 15 of the hardware configuration register.
TEST_F(CpuTest, AmdSseFixUp) {
    processor("AuthenticAMD", cpuid_signature(15, 4), SSE | SSE2);
    fake_machine().msrs[0xc0010015] = 0x0000000100008010ull;
    // Models the processor's reaction: once bit 15 is cleared, leaf 1 reports the SSE bits, so the
    // check passes only if it reads CPUID again after the write.
    fake_machine().on_wrmsr = [](uint32_t msr, uint64_t v) {
        if (msr == 0xc0010015 && !(v & 0x8000)) fake_machine().cpuid[1].edx = kFullEdx;
    };
    EXPECT_EQ(validate(), 0);
    EXPECT_EQ(output, "");
    // One write with only bit 15 changed: 0x8010 becomes 0x0010, and the upper half 0x00000001 is
    // carried through.
    EXPECT_EQ(fake_machine().msr_writes,
              (std::vector<MsrWrite>{{0xc0010015, 0x0000000100000010ull}}));
}

TEST_F(CpuTest, AmdFixUpNeedsOnlySseBitsMissing) {
    // PAE is not something the SSE switch can bring back, so the fix-up is not tried and not even
    // the MSR is read.
    processor("AuthenticAMD", cpuid_signature(15, 4), SSE2 | PAE);
    EXPECT_EQ(validate(), -1);
    EXPECT_EQ(output, screen(std::string(kFeatureHeader) + "pae sse2 \n"));
    EXPECT_TRUE(fake_machine().msr_reads.empty());
}

// Missing bits in two words (here lm too) skip every fix-up.
TEST_F(CpuTest, FixUpsSkippedWhenTwoWordsMiss) {
    // The missing SSE2 sits in word 0 and the missing LM in word 1.
    processor("AuthenticAMD", cpuid_signature(15, 4), SSE2, false);
    EXPECT_EQ(validate(), -1);
    EXPECT_TRUE(fake_machine().msr_reads.empty());
}

TEST_F(CpuTest, CentaurCx8FixUpFromModel6) {
    processor("CentaurHauls", cpuid_signature(6, 6), CX8);
    fake_machine().msrs[0x1107] = 0x100;
    EXPECT_EQ(validate(), 0);
    // 0x100 gains the bits 0x80 and 0x02, giving 0x182, and the bit already set survives.
    EXPECT_EQ(fake_machine().msr_writes, (std::vector<MsrWrite>{{0x1107, 0x182}}));
    // No reaction to MSR writes is installed, so leaf 1 still lacks CX8; the recorded bit has to
    // be set by the fix-up itself.
    EXPECT_TRUE(cpu_record.flags[0] & CX8);
}

TEST_F(CpuTest, CentaurCx8FixUpNotBeforeModel6) {
    processor("CentaurHauls", cpuid_signature(6, 5), CX8);
    EXPECT_EQ(validate(), -1);
    EXPECT_EQ(output, screen(std::string(kFeatureHeader) + "cx8 \n"));
    EXPECT_TRUE(fake_machine().msr_reads.empty());
}

// Transmeta: every feature unmasked for one CPUID reading, then the mask goes back.
TEST_F(CpuTest, TransmetaFixUpRestoresTheMask) {
    processor("GenuineTMx86", cpuid_signature(5, 4), CMOV | CX8);
    // The low half has just bits 8 and 15 clear, the positions of CX8 and CMOV.
    fake_machine().msrs[0x80860004] = 0x12345678ffff7effull;
    // Any mask other than all ones makes leaf 1 EDX read zero, so the features can be picked up
    // only between the two writes.
    fake_machine().on_wrmsr = [](uint32_t msr, uint64_t v) {
        if (msr == 0x80860004)
            fake_machine().cpuid[1].edx = uint32_t(v) == 0xffffffff ? kFullEdx : 0;
    };
    EXPECT_EQ(validate(), 0);
    // The upper half stays 0x12345678 in both writes, and the second one puts back the exact
    // original value.
    EXPECT_EQ(fake_machine().msr_writes,
              (std::vector<MsrWrite>{{0x80860004, 0x12345678ffffffffull},
                                     {0x80860004, 0x12345678ffff7effull}}));
    EXPECT_EQ(cpu_record.flags[0], kFullEdx);
    EXPECT_EQ(cpu_record.level, 64);  // the new reading does not change the level
}

struct ForcepaeCase {
    const char* name;
    uint32_t model;
    uint32_t cmd_line_ptr;
    const char* line;  // null: no command line written
    int result;
    // Written with plain line feeds; the test adds the carriage returns through screen().
    std::string output;
};

class CpuForcepae : public CpuTest, public ::testing::WithParamInterface<ForcepaeCase> {};

TEST_P(CpuForcepae, IntelPaeNeedsForcepae) {
    const ForcepaeCase& c = GetParam();
    processor("GenuineIntel", cpuid_signature(6, c.model), PAE);
    // Rows without text set the pointer alone, since 0 and 0x100000 stand for command lines that
    // must not be read.
    if (c.line)
        set_command_line(c.cmd_line_ptr, c.line);
    else
        setup_boot_params.hdr.cmd_line_ptr = c.cmd_line_ptr;
    EXPECT_EQ(validate(), c.result);
    EXPECT_EQ(output, screen(c.output));
}

// Only models 9 and 13 get the PAE treatment, and only the bare word counts: "forcepae=1" is
// refused. Model 14 ignores the option and gets the feature list without a PAE warning.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, CpuForcepae,
    ::testing::Values(ForcepaeCase{"forcepae, model 9", 9, 0x20000, "quiet forcepae", 0, kForcing},
                      ForcepaeCase{"forcepae, model 13", 13, 0x20000, "forcepae", 0, kForcing},
                      ForcepaeCase{"no option", 13, 0x20000, "quiet forcepae=1", -1,
                                   std::string(kPaeDisabled) + kFeatureHeader + "pae \n"},
                      ForcepaeCase{"no command line", 9, 0, nullptr, -1,
                                   std::string(kPaeDisabled) + kFeatureHeader + "pae \n"},
                      ForcepaeCase{"command line above 1 MiB", 9, 0x100000, nullptr, -1,
                                   std::string(kPaeDisabled) + kFeatureHeader + "pae \n"},
                      ForcepaeCase{"other model", 14, 0x20000, "forcepae", -1,
                                   std::string(kFeatureHeader) + "pae \n"}),
    RowName());

// Model 13 with "forcepae" would normally be forced, but the missing LM skips the fix-up, so the
// level message stands alone.
TEST_F(CpuTest, NoPaeWarningWithoutLongMode) {
    processor("GenuineIntel", cpuid_signature(6, 13), PAE, false);
    set_command_line(0x20000, "forcepae");
    EXPECT_EQ(validate(), -1);
    EXPECT_EQ(output, std::string(kLevelMessage) + "i686 CPU.\r\n");
}

}  // namespace
}  // namespace boot::testing
