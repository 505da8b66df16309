// The built stand-in kernels and their payloads, read back with independent code.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arch/x86/kernel/kernel_layout.h"
#include "boot/tools/elf_file.h"
#include "boot/tools/payload_facts.h"

namespace boot::tools {
namespace {

constexpr uint64_t kLink = KERNEL_LINK_ADDRESS;
constexpr uint32_t kPtNote = 4;

// Copies the value out because a file offset need not be aligned for T. There is no bounds check,
// so callers first make sure that the file reaches at + sizeof(T).
template <typename T>
T get(const std::vector<uint8_t>& f, uint64_t at) {
    T v;
    std::memcpy(&v, f.data() + at, sizeof v);
    return v;
}

std::vector<uint8_t> gunzip(const std::vector<uint8_t>& gz) {
    z_stream z{};
    // Window bits of 15 plus 16 make zlib expect a gzip header and trailer, and check the
    // trailer's sum, instead of its own wrapper.
    EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
    // The whole output must fit in these 64 MiB: inflate is called once with Z_FINISH and reports
    // Z_STREAM_END only if it got to the end.
    std::vector<uint8_t> out(64 << 20);
    z.next_in = const_cast<Bytef*>(gz.data());
    z.avail_in = uInt(gz.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the gzip member";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

size_t deflated_size(const uint8_t* p, size_t n) {
    // compressBound gives the worst case, so the buffer cannot be too short. compress2 then
    // overwrites len with the size really used.
    uLongf len = compressBound(uLong(n));
    std::vector<uint8_t> out(len);
    EXPECT_EQ(compress2(out.data(), &len, p, uLong(n), 9), Z_OK);
    return len;
}

// The kernel's symbol whose name contains `part` (C++ names are mangled).
const elf_symbol& symbol_named(const elf_file& elf, const std::string& part) {
    // The first match wins, so part must be specific enough to pick one symbol. Undefined symbols
    // are passed over, as they have no place in this file.
    for (const elf_symbol& s : elf.symbols())
        if (s.shndx != kShnUndef && s.name.find(part) != std::string::npos) return s;
    throw image_error("no symbol " + part);
}

struct Built {
    const char* elf;
    const char* payload;
    bool full;
};

// Each test reads the ELF file afresh. Members are initialised in the order of declaration, so
// file must stay above elf, which is built from it.
class BuiltKernel : public ::testing::TestWithParam<Built> {
  protected:
    std::vector<uint8_t> file = read_file(GetParam().elf);
    elf_file elf{file, GetParam().elf};
    // Keeps program header order, which the tests rely on when they use the first and last entries
    // and when they compare entry by entry with the kernel's table.
    std::vector<elf64_phdr> loads() const {
        std::vector<elf64_phdr> l;
        for (const auto& s : elf.segments())
            if (s.p_type == PT_LOAD) l.push_back(s);
        return l;
    }
};

TEST_P(BuiltKernel, LinkedForTheLoader) {
    auto l = loads();
    ASSERT_GE(l.size(), 4u);
    // The small kernel may have more than four loadable segments; the full one must have exactly
    // four.
    if (GetParam().full) {
        EXPECT_EQ(l.size(), 4u);
    }
    EXPECT_EQ(elf.entry(), kLink);
    EXPECT_EQ(l[0].p_paddr, kLink);
    for (const auto& s : l) {
        // One constant offset links virtual and physical addresses in all loadable segments.
        EXPECT_EQ(s.p_vaddr, KERNEL_VIRT_BASE + s.p_paddr);
        EXPECT_GT(s.p_filesz, 0u);
    }
    EXPECT_NO_THROW(check_kernel(file, "the kernel"));  // the loader's own placement rule
    // Zero-initialised data only between file-backed segments, never after the last.
    EXPECT_EQ(l.back().p_memsz, l.back().p_filesz);
    // The kernel's extent stays within the 1 GiB that its mapping covers.
    EXPECT_LE(l.back().p_paddr + l.back().p_memsz, uint64_t(1) << 30);
}

TEST_P(BuiltKernel, CarriesItsNote) {
    int notes = 0;
    for (const auto& s : elf.segments()) {
        if (s.p_type != kPtNote) continue;
        ++notes;
        // A note starts with three 4-byte words, so the name is at offset 12. Its size counts the
        // terminator: 5 letters and a zero make 6, padded to 8, and 12 + 8 = 20 bytes must be
        // there before the reads below.
        ASSERT_GE(s.p_filesz, 20u);
        EXPECT_EQ(get<uint32_t>(file, s.p_offset), 6u);
        EXPECT_STREQ(reinterpret_cast<const char*>(&file[s.p_offset + 12]), "Orvex");
    }
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(elf.segments().back().p_type, kPtNote);  // after the loadable segments
}

TEST_P(BuiltKernel, SumsTheSameBytesAsTheTool) {
    // The kernel's own table of what it sums equals the program headers.
    const elf_symbol& sym = symbol_named(elf, "kernel_segments");
    const uint64_t table = sym.value, size = sym.size;
    auto l = loads();
    // An entry is two 8-byte addresses, the start and the end of a segment's file bytes, so four
    // segments need a 64-byte table.
    ASSERT_EQ(size, l.size() * 16);
    // Looks for the segment that holds the whole table, measured by p_filesz and not p_memsz,
    // because the entries are read from the file below.
    const elf64_phdr* home = nullptr;
    for (const auto& s : l)
        if (table >= s.p_vaddr && table + size <= s.p_vaddr + s.p_filesz) home = &s;
    ASSERT_NE(home, nullptr) << "the table must lie in the file bytes";
    for (size_t i = 0; i < l.size(); ++i) {
        // Turns the table's virtual address into a file offset. If the table starts 0x40 bytes
        // into its segment, entry 2 is at p_offset + 0x40 + 0x20.
        uint64_t at = home->p_offset + (table - home->p_vaddr) + i * 16;
        EXPECT_EQ(get<uint64_t>(file, at), l[i].p_vaddr) << i;
        // The end is exclusive and leaves out zero-initialised memory, which has no bytes in the
        // file.
        EXPECT_EQ(get<uint64_t>(file, at + 8), l[i].p_vaddr + l[i].p_filesz) << i;
    }
    // That the loader's placement keeps these bytes, loader_placement_test.cpp checks
    // with the loader's own code against load_segments_crc32.
}

TEST_P(BuiltKernel, PayloadIsTheGzipOfTheFile) {
    auto gz = read_file(GetParam().payload);
    // A gzip member has at least a 10-byte header and an 8-byte trailer, so past this check both
    // the header comparison and the read of the last four bytes stay in bounds.
    ASSERT_GT(gz.size(), 18u);
    const uint8_t header[] = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(gz.data(), header, sizeof header), 0);
    EXPECT_EQ(gunzip(gz), file);
    // The trailer ends with the uncompressed length modulo 2^32, stored little-endian.
    EXPECT_EQ(get<uint32_t>(gz, gz.size() - 4), uint32_t(file.size()));
}

TEST_P(BuiltKernel, FullSizeLikeTheRealKernel) {
    if (!GetParam().full) GTEST_SKIP() << "the small kernel";
    auto gz = read_file(GetParam().payload);
    EXPECT_GT(file.size(), 20'000'000u);
    EXPECT_LT(file.size(), 21'500'000u);
    EXPECT_GT(gz.size(), 6'000'000u);
    EXPECT_LT(gz.size(), 7'000'000u);
    // Each segment's bytes compress as code and data do, not as zeros.
    for (const auto& s : loads()) {
        // Measured per segment, since a segment of zeros could hide in the ratio of the whole
        // file. The division relies on p_filesz being above zero, which LinkedForTheLoader checks.
        double ratio = double(deflated_size(&file[s.p_offset], s.p_filesz)) / double(s.p_filesz);
        EXPECT_GT(ratio, 0.25) << std::hex << s.p_paddr;
        EXPECT_LT(ratio, 0.6) << std::hex << s.p_paddr;
    }
}

// The comma is inside the condition, so the list is well formed with one kernel or two.
INSTANTIATE_TEST_SUITE_P(Kernels, BuiltKernel,
                         ::testing::Values(Built{KERNEL_ELF, KERNEL_PAYLOAD, false}
#if defined(KERNEL_FULL_ELF)
                                           ,
                                           Built{KERNEL_FULL_ELF, KERNEL_FULL_PAYLOAD, true}
#endif
                                           ));

}  // namespace
}  // namespace boot::tools
