// The placement rule that the loader and the build tools share, on program-header tables.
#include "boot/loader/placement.h"

#include <gtest/gtest.h>

#include <vector>

#include "boot/layout.h"

namespace boot::testing {
namespace {

// Bounds the source ranges. In the case "file bytes beyond the image" the second segment starts at
// 0x2000000 - 0xfffff and has 0x100000 bytes, so it ends at 0x2000001, a single byte too far.
constexpr uint64_t kImageSize = 0x2000000;

// Builds a loadable entry with p_vaddr left at 0, so a case varies only the offset, physical
// address and two sizes.
elf64_phdr load(uint64_t offset, uint64_t paddr, uint64_t filesz, uint64_t memsz) {
    return {PT_LOAD, 6, offset, 0, paddr, filesz, memsz, 0x1000};
}

// Both indices default to 0, which suits a fault in a lone first segment. A fault that concerns
// one segment names it twice, as in 1, 1; a clash between two names the lower index first.
struct Case {
    const char* name;
    std::vector<elf64_phdr> table;
    placement_fault fault;
    uint16_t segment = 0, other = 0;
};

using F = placement_fault;

// A loadable segment of 4 KiB at the link address, then notes up to count headers.
std::vector<elf64_phdr> headers(size_t count) {
    std::vector<elf64_phdr> t(count, elf64_phdr{4, 4, 0x1000, 0, 0x1100000, 0x10, 0x10, 4});
    t[0] = load(0x1000, 0x1000000, 0x1000, 0x1000);
    return t;
}

// Two segments of 2 MiB and 1 MiB, from 0x400000 and 0x600000 in the image unless a case
// says otherwise.
std::vector<elf64_phdr> two(uint64_t paddr0, uint64_t paddr1, uint64_t offset0 = 0x400000,
                            uint64_t offset1 = 0x600000, uint64_t memsz0 = 0x200000,
                            uint64_t memsz1 = 0x100000) {
    // The file sizes are fixed, so memsz0 alone makes a bad range (0x1ff000 is less than 0x200000)
    // or a zero-filled tail (0x300001 leaves 0x100001 bytes past the file bytes).
    return {load(offset0, paddr0, 0x200000, memsz0), load(offset1, paddr1, 0x100000, memsz1)};
}

const Case kCases[] = {
    {"the real kernel's four segments and its note",
     {load(0x200000, 0x1000000, 0xd02000, 0xd02000),
      load(0x1000000, 0x1e00000, 0x106000, 0x106000),
      load(0x1200000, 0x1f06000, 0x15858, 0x15858),
      load(0x131c000, 0x1f1c000, 0xd9000, 0x1f7000),
      {4, 4, 0x1000, 0, 0x5000000, 0x100, 0x100, 4}},
     F::none},
    // Program-header order is not file order: the first copy can land on bytes that the
    // second has still to read.
    {"first copy over the second's source", two(0x1100000, 0x1000000, 0x400000, 0x200000),
     F::overwrites_source, 0, 1},
    {"first copy just above the second's source", two(0x1300000, 0x1000000, 0x400000, 0x200000),
     F::none},
    {"in order", two(0x1000000, 0x1300000), F::none},
    {"memory ranges that touch", two(0x1000000, 0x1200000), F::none},
    {"first copied upwards", two(0x1500000, 0x1700000), F::copied_upwards, 0, 0},
    {"second copied upwards", two(0x1000000, 0x1700000), F::copied_upwards, 1, 1},
    {"below the link address", two(0xf00000, 0x1300000), F::below_link_address, 0, 0},
    {"file bytes beyond the image", two(0x1000000, 0x1300000, 0x400000, kImageSize - 0xfffff),
     F::outside_image, 1, 1},
    {"file bytes that wrap",
     {load(~uint64_t(0) - 0x100, 0x1000000, 0x200, 0x200)},
     F::outside_image},
    {"fewer bytes of memory than of file", two(0x1000000, 0x1300000, 0x400000, 0x600000, 0x1ff000),
     F::bad_memory_range, 0, 0},
    {"memory past the top of the address space",
     {load(0x400000, 0x1000000, 0x1000, ~uint64_t(0) - 0x800000)},
     F::bad_memory_range},
    // Overlaps in memory, whatever the copies do.
    {"file bytes over the next segment's", two(0x1000000, 0x1100000), F::overlaps, 0, 1},
    {"zero-filled tail over the next segment",
     two(0x1000000, 0x1300000, 0x400000, 0x600000, 0x300001), F::overlaps, 0, 1},
    {"a later segment's tail over an earlier one",
     two(0x1300000, 0x1000000, 0x400000, 0x600000, 0x200000, 0x300001), F::overlaps, 0, 1},
    {"zero-filled data alone over a segment",
     {load(0x400000, 0x1000000, 0x200000, 0x200000), load(0, 0x11ff000, 0, 0x1000)},
     F::overlaps,
     0,
     1},
    {"empty segments take no part",
     {load(0x400000, 0x1000000, 0x200000, 0x200000), load(0, 0x1100000, 0, 0), load(0, 0, 0, 0)},
     F::none},
    // The table goes into one block of the loader's empty heap.
    {"as many headers as the loader's heap holds", headers(kMostProgramHeaders), F::none},
    {"one header more than the loader's heap holds", headers(kMostProgramHeaders + 1),
     F::too_many_headers},
    {"700 headers", headers(700), F::too_many_headers},
    // init_size is a 32-bit multiple of 4096.
    {"memory one byte past the largest init_size",
     {load(0x1000, 0x1000000, 0x1000, 0x1000), load(0, 0x2000000, 0, 0xfefff001)},
     F::beyond_init_size,
     1,
     1},
    {"a tebibyte of memory",
     {load(0x400000, 0x1000000, 0x1000, uint64_t(1) << 40)},
     F::beyond_init_size},
    {"only loadable segments take part",
     {load(0x400000, 0x1000000, 0x200000, 0x200000), {4, 4, 0x500000, 0, 0x1100000, 0x10, 0x10, 4}},
     F::none},
};

// The case name is streamed into each check, since a failure inside the loop would not otherwise
// tell which table caused it.
TEST(PlacementRule, FindsEachFaultAndItsSegments) {
    for (const Case& c : kCases) {
        placement_verdict v = check_placement(c.table.data(), uint16_t(c.table.size()), kImageSize);
        EXPECT_EQ(int(v.fault), int(c.fault)) << c.name;
        // Without a fault the indices carry no meaning here, so they are compared just for the
        // faulty tables.
        if (c.fault != F::none) {
            EXPECT_EQ(v.segment, c.segment) << c.name;
            EXPECT_EQ(v.other, c.other) << c.name;
        }
    }
}

// What the kernel needs of init_size: its memory from the link address to the end of the
// last segment that takes part, zero-filled tails included.
TEST(PlacementRule, GivesTheKernelsExtent) {
    const struct {
        const char* name;
        std::vector<elf64_phdr> table;
        uint64_t extent;
    } rows[] = {
        {"the real kernel's four segments and its note", kCases[0].table, 0x1113000},
        {"a zero-filled tail", two(0x1000000, 0x1300000, 0x400000, 0x600000, 0x200000, 0x180000),
         0x480000},
        {"a segment without bytes at address 0",
         {load(0x400000, 0x1000000, 0x200000, 0x200000), load(0, 0, 0, 0)},
         0x200000},
        {"memory up to the largest init_size",
         {load(0x1000, 0x1000000, 0x1000, 0x1000), load(0, 0x2000000, 0, 0xfefff000)},
         0xfffff000},
    };
    for (const auto& r : rows) {
        placement_verdict v = check_placement(r.table.data(), uint16_t(r.table.size()), kImageSize);
        EXPECT_EQ(int(v.fault), int(F::none)) << r.name;
        EXPECT_EQ(v.extent, r.extent) << r.name;
    }
}

}  // namespace
}  // namespace boot::testing
