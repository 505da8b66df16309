// The built stand-in kernels and their payloads, read back with independent code.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "arch/x86/kernel/kernel_layout.h"
#include "boot/tools/elf_segments.h"

namespace boot::tools {
namespace {

constexpr uint64_t kLink = KERNEL_LINK_ADDRESS;

template <typename T>
T get(const std::vector<uint8_t>& f, uint64_t at) {
    T v;
    std::memcpy(&v, f.data() + at, sizeof v);
    return v;
}

std::vector<uint8_t> gunzip(const std::vector<uint8_t>& gz) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + 15), Z_OK);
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
    uLongf len = compressBound(uLong(n));
    std::vector<uint8_t> out(len);
    EXPECT_EQ(compress2(out.data(), &len, p, uLong(n), 9), Z_OK);
    return len;
}

// The value of a symbol whose name contains `part`, read from the file's symbol table.
uint64_t symbol_value(const std::vector<uint8_t>& f, const std::string& part, uint64_t* size) {
    uint64_t shoff = get<uint64_t>(f, 0x28);
    uint16_t shnum = get<uint16_t>(f, 0x3c);
    for (unsigned i = 0; i < shnum; ++i) {
        uint64_t sh = shoff + i * 64ull;
        if (get<uint32_t>(f, sh + 4) != 2) continue;  // SHT_SYMTAB
        uint64_t off = get<uint64_t>(f, sh + 0x18), len = get<uint64_t>(f, sh + 0x20);
        uint64_t strtab = get<uint64_t>(f, shoff + get<uint32_t>(f, sh + 0x28) * 64ull + 0x18);
        for (uint64_t s = off; s < off + len; s += 24) {
            const char* name = reinterpret_cast<const char*>(&f[strtab + get<uint32_t>(f, s)]);
            if (std::strstr(name, part.c_str())) {
                *size = get<uint64_t>(f, s + 16);
                return get<uint64_t>(f, s + 8);
            }
        }
    }
    ADD_FAILURE() << "no symbol " << part;
    return 0;
}

// The loader's placement: the file inflated at the output address, then each PT_LOAD
// copied upwards byte by byte from its place in the file to its destination.
std::vector<uint8_t> place(const std::vector<uint8_t>& file, const kernel_file& elf) {
    std::vector<uint8_t> area(file);
    for (const kernel_segment& s : elf.segments) {
        if (s.type != kPtLoad) continue;
        if (area.size() < s.paddr - kLink + s.filesz) area.resize(s.paddr - kLink + s.filesz);
        for (uint64_t i = 0; i < s.filesz; ++i) area[s.paddr - kLink + i] = area[s.offset + i];
    }
    return area;
}

struct Built {
    const char* elf;
    const char* payload;
    bool full;
};

class BuiltKernel : public ::testing::TestWithParam<Built> {
protected:
    std::vector<uint8_t> file = read_file(GetParam().elf);
    kernel_file elf = parse_elf64(file);
    std::vector<kernel_segment> loads() const {
        std::vector<kernel_segment> l;
        for (const auto& s : elf.segments)
            if (s.type == kPtLoad) l.push_back(s);
        return l;
    }
};

TEST_P(BuiltKernel, LinkedForTheLoader) {
    auto l = loads();
    ASSERT_GE(l.size(), 4u);
    if (GetParam().full) {
        EXPECT_EQ(l.size(), 4u);
    }
    EXPECT_EQ(elf.entry, kLink);
    EXPECT_EQ(l[0].paddr, kLink);
    for (const auto& s : l) {
        EXPECT_EQ(s.vaddr, KERNEL_VIRT_BASE + s.paddr);
        EXPECT_GT(s.filesz, 0u);
    }
    EXPECT_EQ(forward_copy_fault(elf, kLink), "");
    // Zero-initialised data only between file-backed segments, never after the last.
    EXPECT_EQ(l.back().memsz, l.back().filesz);
    // The kernel's extent stays within the 1 GiB that its mapping covers.
    EXPECT_LE(l.back().paddr + l.back().memsz, uint64_t(1) << 30);
}

TEST_P(BuiltKernel, CarriesItsNote) {
    int notes = 0;
    for (const auto& s : elf.segments) {
        if (s.type != kPtNote) continue;
        ++notes;
        ASSERT_GE(s.filesz, 20u);
        EXPECT_EQ(get<uint32_t>(file, s.offset), 6u);
        EXPECT_STREQ(reinterpret_cast<const char*>(&file[s.offset + 12]), "Orvex");
    }
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(elf.segments.back().type, kPtNote);  // after the loadable segments
}

TEST_P(BuiltKernel, SumsTheSameBytesAsTheTool) {
    // The kernel's own table of what it sums equals the program headers.
    uint64_t size = 0;
    uint64_t table = symbol_value(file, "kernel_segments", &size);
    auto l = loads();
    ASSERT_EQ(size, l.size() * 16);
    const kernel_segment* home = nullptr;
    for (const auto& s : l)
        if (table >= s.vaddr && table + size <= s.vaddr + s.filesz) home = &s;
    ASSERT_NE(home, nullptr) << "the table must lie in the file bytes";
    for (size_t i = 0; i < l.size(); ++i) {
        uint64_t at = home->offset + (table - home->vaddr) + i * 16;
        EXPECT_EQ(get<uint64_t>(file, at), l[i].vaddr) << i;
        EXPECT_EQ(get<uint64_t>(file, at + 8), l[i].vaddr + l[i].filesz) << i;
    }
    // And the placed bytes are the file's: the forward copy leaves every segment intact.
    auto area = place(file, elf);
    uint32_t placed = 0;
    for (const auto& s : l)
        placed = uint32_t(::crc32(placed, &area[s.paddr - kLink], uInt(s.filesz)));
    EXPECT_EQ(placed, segments_crc32(file, elf));
}

TEST_P(BuiltKernel, PayloadIsTheGzipOfTheFile) {
    auto gz = read_file(GetParam().payload);
    ASSERT_GT(gz.size(), 18u);
    const uint8_t header[] = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03};
    EXPECT_EQ(std::memcmp(gz.data(), header, sizeof header), 0);
    EXPECT_EQ(gunzip(gz), file);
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
        double ratio = double(deflated_size(&file[s.offset], s.filesz)) / double(s.filesz);
        EXPECT_GT(ratio, 0.25) << std::hex << s.paddr;
        EXPECT_LT(ratio, 0.6) << std::hex << s.paddr;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BuiltKernel,
                         ::testing::Values(Built{KERNEL_ELF, KERNEL_PAYLOAD, false}
#if defined(KERNEL_FULL_ELF)
                                           ,
                                           Built{KERNEL_FULL_ELF, KERNEL_FULL_PAYLOAD, true}
#endif
                                           ));

// The forward-copy rule on the real kernel's four segments and on broken variants.
TEST(ForwardCopy, Rule) {
    kernel_file good{kLink,
                  {{kPtLoad, 5, 0x200000, 0, 0x1000000, 0xd02000, 0xd02000},
                   {kPtLoad, 6, 0x1000000, 0, 0x1e00000, 0x106000, 0x106000},
                   {kPtLoad, 6, 0x1200000, 0, 0x1f06000, 0x15858, 0x15858},
                   {kPtLoad, 7, 0x131c000, 0, 0x1f1c000, 0xd9000, 0x1f7000},
                   {kPtNote, 4, 0x1000, 0, 0x5000000, 0x100, 0x100}}};
    EXPECT_EQ(forward_copy_fault(good, kLink), "");

    // Two segments, the second's source low in the file: program-header order is not
    // file order, so the first copy can land on bytes the second still has to read.
    struct Case {
        uint64_t offset0, paddr0, offset1, paddr1;
        const char* fault;
    };
    const Case cases[] = {
        {0x400000, 0x1100000, 0x200000, 0x1000000, "segment 0 overwrites the source of segment 1"},
        {0x400000, 0x1300000, 0x200000, 0x1000000, ""},  // lands just above it
        {0x400000, 0x1000000, 0x600000, 0x1300000, ""},
        {0x400000, 0x1500000, 0x600000, 0x1700000, "segment 0 is copied upwards"},
        {0x400000, 0x1000000, 0x600000, 0x1700000, "segment 1 is copied upwards"},
        {0x400000, 0xf00000, 0x600000, 0x1300000, "segment 0 lies below the link address"},
    };
    for (const Case& c : cases) {
        kernel_file two{kLink,
                     {{kPtLoad, 5, c.offset0, 0, c.paddr0, 0x200000, 0x200000},
                      {kPtLoad, 6, c.offset1, 0, c.paddr1, 0x100000, 0x100000}}};
        EXPECT_EQ(forward_copy_fault(two, kLink), c.fault) << std::hex << c.paddr0;
    }
}

}  // namespace
}  // namespace boot::tools
