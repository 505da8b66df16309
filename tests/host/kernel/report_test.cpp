/*
 * Runs write_report against made-up facts and memory and compares the text it emits. The fixture
 * holds a boot_params block that the facts point to, so a test edits the block, adds regions to
 * the fake memory where needed, and calls run to collect the output in one string. Two tests
 * compare the complete report, which fixes the order of its lines; the others pick out lines by
 * prefix to check one rule each.
 */
#include "init/report.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/host/kernel/report_block.h"

namespace boot {
namespace {

// Physical memory of the test: a few regions at made-up addresses.
struct FakeMemory {
    std::map<uint64_t, std::vector<uint8_t>> regions;

    // The range must lie inside a single region, otherwise the result is null. Comparing by
    // subtraction avoids overflow in address + length. For a 49-byte region, 16 bytes at offset 40
    // are refused, as only 9 are left.
    static const void* map(void* self, uint64_t address, uint64_t length) {
        for (auto& [base, bytes] : static_cast<FakeMemory*>(self)->regions)
            if (address >= base && address - base <= bytes.size() &&
                length <= bytes.size() - (address - base))
                return bytes.data() + (address - base);
        return nullptr;
    }
    // The result points back to this object, which must therefore outlive the report's run.
    report_memory memory() { return {map, this}; }

    // A setup_data record at `at` (its own region).
    void record(uint64_t at, uint64_t next, uint32_t type, uint32_t len) {
        // The 16-byte header is next, type and len, in that order; the len bytes of data after it
        // stay zero. A second record at the same address replaces the first.
        std::vector<uint8_t> r(16 + len);
        std::memcpy(&r[0], &next, 8);
        std::memcpy(&r[8], &type, 4);
        std::memcpy(&r[12], &len, 4);
        regions[at] = r;
    }
};

std::string run(const report_facts& facts, FakeMemory& mem) {
    std::string text;
    // The writer may hand over its text in pieces, so they are appended. The lambda captures
    // nothing, which lets it serve as a plain function pointer; the string reaches it through ctx.
    report_output out{
        [](void* ctx, const char* s, size_t n) { static_cast<std::string*>(ctx)->append(s, n); },
        &text};
    write_report(facts, mem.memory(), out);
    return text;
}

class Report : public ::testing::Test {
  protected:
    boot_params bp{};
    FakeMemory mem;
    // The facts keep the address of bp, so later changes to the block show up in the report. The
    // null command line means none was given, unlike an empty one.
    report_facts facts{0x1200000, 0x1234abcd, 0x90000, &bp, nullptr};

    void SetUp() override { bp = testing::legacy_report_block(); }
};

TEST_F(Report, LegacyBootWithoutCommandLine) {
    // The block has no initrd, EFI signature, frame buffer or setup_data, and the report has no
    // line for any of them.
    EXPECT_EQ(run(facts, mem),
              "orvex: report\n"
              "orvex: entry 0x0000000001200000\n"
              "orvex: segments crc32 0x1234abcd\n"
              "orvex: boot_params 0x0000000000090000 version 0x020d loadflags 0x81 loader 0x72\n"
              "orvex: cmdline (none)\n"
              "orvex: e820 2\n"
              "orvex: e820 0x0000000000000000 0x000000000009fc00 1\n"
              "orvex: e820 0x0000000000100000 0x000000001ff00000 1\n"
              "orvex: mem alt_mem_k 523264 ext_mem_k 64512 kbd 0x20\n"
              "orvex: screen mode 3 cols 80 lines 25 isvga 0x01 x 0 y 4 points 16\n");
}

TEST_F(Report, EfiBootWithFrameBufferInitrdAndSetupData) {
    std::memcpy(bp.efi_info.efi_loader_signature, "EL64", 4);
    // The two halves are joined in the report: high 0x1 and low 0x7f9ee018 print as 0x17f9ee018.
    bp.efi_info.efi_systab = 0x7f9ee018;
    bp.efi_info.efi_systab_hi = 0x1;
    bp.efi_info.efi_memmap = 0x7e000000;
    bp.efi_info.efi_memmap_size = 4800;
    bp.efi_info.efi_memdesc_size = 48;
    // Replaces the whole structure, including the fields the helper doesn't name. That is why
    // ext_mem_k and the text mode numbers are 0 in the expected lines.
    bp.screen_info = testing::frame_buffer_screen();
    bp.e820_entries = 0;
    bp.alt_mem_k = 32768;

    std::vector<uint8_t> initrd(5000);
    for (size_t i = 0; i < initrd.size(); ++i) initrd[i] = uint8_t(i * 7 + 3);
    uint64_t initrd_at = 0x1'2345'6000;  // above 4 GiB: both halves count
    mem.regions[initrd_at] = initrd;
    // The cast keeps the low half, 0x23456000, and the shift below gives the high half, 1.
    bp.hdr.ramdisk_image = uint32_t(initrd_at);
    bp.ext_ramdisk_image = uint32_t(initrd_at >> 32);
    bp.hdr.ramdisk_size = 5000;
    mem.record(0x7000, 0x8000, 7, 33);
    mem.record(0x8000, 0, SETUP_PCI, 65536);
    bp.hdr.setup_data = 0x7000;
    facts.cmdline = "";  // a line that is there and empty

    char crc[16];
    // The expected sum comes from zlib, independent of the kernel's own crc32.
    snprintf(crc, sizeof crc, "0x%08x", unsigned(::crc32(0, initrd.data(), 5000)));
    EXPECT_EQ(run(facts, mem),
              "orvex: report\n"
              "orvex: entry 0x0000000001200000\n"
              "orvex: segments crc32 0x1234abcd\n"
              "orvex: boot_params 0x0000000000090000 version 0x020d loadflags 0x81 loader 0x72\n"
              "orvex: cmdline \"\"\n"
              "orvex: e820 0\n"
              "orvex: mem alt_mem_k 32768 ext_mem_k 0 kbd 0x20\n"
              "orvex: initrd 0x0000000123456000 5000 crc32 " +
                  std::string(crc) +
                  "\n"
                  "orvex: screen mode 0 cols 0 lines 0 isvga 0x70 x 0 y 0 points 0\n"
                  "orvex: lfb 1280x800 depth 32 base 0x80000000 size 0x3e8000 stride 5120\n"
                  "orvex: efi EL64 systab 0x000000017f9ee018 memmap 0x000000007e000000 size 4800 "
                  "desc 48\n"
                  "orvex: setup_data 7 33\n"
                  "orvex: setup_data 3 65536\n");
}

// Lines of the report that start with `prefix`.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    // The text must end in a line feed, as the loop steps from one to the next. An empty prefix
    // matches every line, which gives the total count.
    std::vector<std::string> found;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
        at = end + 1;
    }
    return found;
}

TEST_F(Report, EfiSignatures) {
    struct Case {
        const char* sig;
        bool shown;
    };
    for (Case c :
         {Case{"EL64", true}, Case{"EL32", true}, Case{"EL16", false}, Case{"\0\0\0\0", false}}) {
        // The signature is four bytes with no terminator, so exactly four are copied. The fields
        // after it stay zero, and the line still appears for a known signature.
        std::memcpy(bp.efi_info.efi_loader_signature, c.sig, 4);
        auto efi = lines_with(run(facts, mem), "orvex: efi ");
        ASSERT_EQ(efi.size(), c.shown ? 1u : 0u) << c.sig;
        if (c.shown) {
            // The prefix has 11 characters and the signature 4, hence 15.
            EXPECT_EQ(efi[0].substr(0, 15), std::string("orvex: efi ") + c.sig);
        }
    }
}

TEST_F(Report, CommandLineIsQuotedWithItsUnsafeBytesEscaped) {
    struct Case {
        std::string line, shown;
    } cases[] = {
        {"earlyprintk=serial,ttyS0,115200 console=uart,io,0x3f8 ~",
         "earlyprintk=serial,ttyS0,115200 console=uart,io,0x3f8 ~"},
        // A line feed would start a report line of its own.
        {"a\norvex: halted\nb", "a\\x0aorvex: halted\\x0ab"},
        // The quotes and the escape's own backslash, so the quoted text ends only once.
        {"a=\"b c\" \\x41\\", "a=\\x22b c\\x22 \\x5cx41\\x5c"},
        {"\x01\x1f \x7f\x80\xff\r\t", "\\x01\\x1f \\x7f\\x80\\xff\\x0d\\x09"},
    };
    // Space and ~ (0x7e) pass unchanged, while 0x7f, control bytes and bytes from 0x80 up become
    // \x and two hex digits.
    for (const Case& c : cases) {
        facts.cmdline = c.line.c_str();
        std::string text = run(facts, mem);
        EXPECT_EQ(lines_with(text, "orvex: cmdline"),
                  std::vector<std::string>{"orvex: cmdline \"" + c.shown + "\""});
        // Every line is still one of the report's own.
        EXPECT_EQ(lines_with(text, "orvex: ").size(), lines_with(text, "").size()) << c.shown;
    }
    // The most the kernel copies, as plain text and with every byte escaped.
    std::string longest(2047, 'a');
    facts.cmdline = longest.c_str();
    EXPECT_EQ(lines_with(run(facts, mem), "orvex: cmdline"),
              std::vector<std::string>{"orvex: cmdline \"" + longest + "\""});
    // Each byte grows to four, so 2047 line feeds become 8188 characters. With the 16 before them
    // and the closing quote the line has 8205, and none may be cut.
    std::string breaks(2047, '\n');
    facts.cmdline = breaks.c_str();
    std::string want = "orvex: cmdline \"";
    for (size_t i = 0; i < breaks.size(); ++i) want += "\\x0a";
    want += "\"";
    auto shown = lines_with(run(facts, mem), "orvex: cmdline");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].size(), want.size());  // short to read when it fails
    EXPECT_TRUE(shown[0] == want);
}

TEST_F(Report, E820CountAboveTheTableReadsOnlyTheTable) {
    bp.e820_entries = 200;
    // Fills every entry, so that the number of lines printed depends on the limit and not on what
    // the entries hold.
    for (auto& e : bp.e820_map) e = {0x1000, 0x2000, 2};
    std::string text = run(facts, mem);
    // The count is printed as given, 200, while the entries stop at the table's 128. The 0x in the
    // second prefix keeps the count line out of that tally.
    EXPECT_EQ(lines_with(text, "orvex: e820 200").size(), 1u);
    EXPECT_EQ(lines_with(text, "orvex: e820 0x").size(), 128u);
}

TEST_F(Report, InitrdOnlyWhenItHasASize) {
    bp.hdr.ramdisk_image = 0x100000;  // an address alone is no initrd
    // The fixture's block leaves ramdisk_size at 0, and the size decides whether the line appears.
    EXPECT_TRUE(lines_with(run(facts, mem), "orvex: initrd").empty());
    bp.hdr.ramdisk_size = 16;  // not in the test's memory: the kernel cannot reach it
    EXPECT_EQ(lines_with(run(facts, mem), "orvex: initrd"),
              std::vector<std::string>{"orvex: initrd 0x0000000000100000 16 crc32 unreachable"});
}

TEST_F(Report, SetupDataChainEndsWhereItCannotBeRead) {
    // The first record is readable and gets its line. The map then returns null for 0x9000, and
    // the chain ends there without a line for the failure.
    mem.record(0x7000, 0x9000, 1, 20);  // 0x9000 holds nothing
    bp.hdr.setup_data = 0x7000;
    EXPECT_EQ(lines_with(run(facts, mem), "orvex: setup_data"),
              std::vector<std::string>{"orvex: setup_data 1 20"});
}

TEST_F(Report, SetupDataLoopIsCut) {
    // The record names itself as the next one, so the chain has no end of its own. Each pass
    // prints a line, and the count of lines therefore equals the limit.
    mem.record(0x7000, 0x7000, 3, 8);
    bp.hdr.setup_data = 0x7000;
    std::string text = run(facts, mem);
    EXPECT_EQ(lines_with(text, "orvex: setup_data").size(), kReportSetupDataLimit);
}

}  // namespace
}  // namespace boot
