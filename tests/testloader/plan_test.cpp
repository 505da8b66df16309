/*
 * Runs the test loader's planning functions on the host, with images, command lines and memory
 * maps made up in memory. Tests start from a valid image and alter copies of it, or set options
 * and let the fixture build a block. Buffers are filled with junk before the block and the page
 * tables are built, so a byte the builder forgets to clear shows up. Results are compared both by
 * field and by raw offset, which also pins the layout of the block.
 */
#include "tests/testloader/plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/testloader/multiboot.h"

namespace testloader {
namespace {

using boot::boot_params;
using boot::e820_entry;

// An image file with a setup header at 0x1f1 and recognisable bytes everywhere else.
std::vector<uint8_t> make_image(uint8_t setup_sects = 3, uint32_t part_size = 0x1000) {
    std::vector<uint8_t> img((setup_sects + 1) * 512 + part_size);
    // 7 is odd, so any 256 neighbouring bytes all differ and a copy from a shifted offset is
    // noticed.
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + 1);
    // 0x1ef is the sentinel byte: a copy of the image's start brings 0xff along, while a copy of
    // the header alone leaves it zero.
    img[0x1ef] = img[0x1f0] = 0xff;
    auto* bp = reinterpret_cast<boot_params*>(img.data());  // only the header is touched
    bp->hdr.setup_sects = setup_sects;
    bp->hdr.boot_flag = 0xaa55;
    std::memcpy(bp->hdr.header, "HdrS", 4);
    bp->hdr.version = 0x020d;
    bp->hdr.loadflags = LOADED_HIGH;
    bp->hdr.code32_start = 0x100000;
    bp->hdr.cmd_line_ptr = 0x12345678;  // stale in the file; the builder must replace it
    bp->hdr.kernel_alignment = 0x200000;
    bp->hdr.xloadflags = XLF_KERNEL_64;
    bp->hdr.cmdline_size = 0x7ff;
    // Well above the default part size of 0x1000, as inspect_image demands.
    bp->hdr.init_size = 0x1424000;
    return img;
}

TEST(ParseOptions, ReadsEveryOptionAndTheKernelCommandLine) {
    options o;
    const char* bad;
    // Hexadecimal is given with and without "0x", and the double space before "quiet" must
    // survive, since the kernel's text is passed on as it stands.
    const char* line =
        "/tmp/testloader.elf load=0x80000000 entry=64 sentinel keep-segments kaslr "
        "align=1000 -- console=uart,io,0x3f8  quiet";
    ASSERT_EQ(parse_options(line, &o, &bad), nullptr);
    EXPECT_EQ(o.load, 0x80000000u);
    EXPECT_EQ(o.entry, entry_kind::entry64);
    EXPECT_TRUE(o.sentinel);
    EXPECT_TRUE(o.keep_segments);
    EXPECT_TRUE(o.kaslr_flag);
    EXPECT_EQ(o.align, 0x1000u);
    EXPECT_STREQ(o.kernel_cmdline, "console=uart,io,0x3f8  quiet");
}

TEST(ParseOptions, DefaultsWithoutOptionsAndWithoutCommandLine) {
    options o;
    const char* bad;
    // The same options object serves all three lines, and each call must reset it.
    for (const char* line : {"", "testloader.elf", "  testloader.elf  "}) {
        ASSERT_EQ(parse_options(line, &o, &bad), nullptr) << line;
        EXPECT_EQ(o.load, 0x100000u);
        EXPECT_EQ(o.entry, entry_kind::entry32);
        EXPECT_FALSE(o.sentinel || o.keep_segments || o.kaslr_flag);
        EXPECT_EQ(o.align, 0u);
        EXPECT_EQ(o.kernel_cmdline, nullptr);
    }
    // An empty kernel command line is still present, so the pointer must not be null.
    ASSERT_EQ(parse_options("t.elf --", &o, &bad), nullptr);
    EXPECT_STREQ(o.kernel_cmdline, "");
}

TEST(ParseOptions, RefusesWhatItDoesNotKnowAndNamesTheWord) {
    struct Case {
        const char* line;
        const char* word;
    } cases[] = {
        {"t.elf load=", "load="},
        {"t.elf load=0x1g0000", "load=0x1g0000"},
        {"t.elf load=0x100000000", "load=0x100000000"},  // above 32 bits
        {"t.elf align=0x3000", "align=0x3000"},          // not a power of two
        {"t.elf align=0", "align=0"},
        {"t.elf entry=16", "entry=16"},
        {"t.elf sentinels", "sentinels"},
        {"t.elf load=0x1000000 earlyprintk=serial", "earlyprintk=serial"},  // no "--"
    };
    for (const Case& c : cases) {
        options o;
        // Left unset on purpose of the check below: the parser has to fill it in.
        const char* bad;
        EXPECT_NE(parse_options(c.line, &o, &bad), nullptr) << c.line;
        ASSERT_NE(bad, nullptr) << c.line;
        // bad points into the whole line, so the word is cut at the next space before comparing.
        // In the last case load= is accepted and the word after it is named.
        EXPECT_EQ(std::string(bad, std::strcspn(bad, " ")), c.word);
    }
}

// 0x100000 rounds up to 0x200000 and is then raised to 16 MiB. 0x1000001 plus 0x1fffff is
// 0x1200000, which the mask leaves alone, and an aligned address above the floor stays put.
TEST(OutputAddress, RoundsUpAndNeverGoesBelow16MiB) {
    struct Case {
        uint32_t load, align;
        uint64_t output;
    } cases[] = {
        {0x100000, 0x200000, 0x1000000},     {0x1000000, 0x200000, 0x1000000},
        {0x1200000, 0x200000, 0x1200000},    {0x80000000, 0x200000, 0x80000000},
        {0x1000001, 0x200000, 0x1200000},    {0x1001000, 0x1000, 0x1001000},
        {0xffffffff, 0x200000, 0x100000000},  // no wrap to 0 (and then 16 MiB)
    };
    for (const Case& c : cases)
        EXPECT_EQ(output_address(c.load, c.align), c.output) << std::hex << c.load;
}

TEST(InspectImage, FindsThePartAndTheHeaderValues) {
    // 28 sectors of 512 bytes come before the part, which gives the offset 0x3800 expected below.
    auto img = make_image(27, 0x2000);
    image_facts f;
    ASSERT_EQ(inspect_image(img.data(), uint32_t(img.size()), &f), nullptr);
    EXPECT_EQ(f.part_offset, 0x3800u);
    EXPECT_EQ(f.part_size, 0x2000u);
    EXPECT_EQ(f.init_size, 0x1424000u);
    EXPECT_EQ(f.kernel_alignment, 0x200000u);
    EXPECT_EQ(f.cmdline_size, 0x7ffu);

    img[0x1f1] = 0;  // the protocol reads 0 setup sectors as 4
    ASSERT_EQ(inspect_image(img.data(), uint32_t(img.size()), &f), nullptr);
    EXPECT_EQ(f.part_offset, 5u * 512);
}

TEST(InspectImage, RefusesFilesThatAreNotImages) {
    auto good = make_image();
    // Applies one change to a fresh copy of the good image and tells whether it was refused,
    // whatever the message.
    auto broken = [&](auto change) {
        auto img = good;
        change(img);
        image_facts f;
        return inspect_image(img.data(), uint32_t(img.size()), &f) != nullptr;
    };
    EXPECT_TRUE(broken([](auto& i) { i[0x1fe] = 0; }));                  // boot_flag
    // The last letter of the magic, which starts at 0x202.
    EXPECT_TRUE(broken([](auto& i) { i[0x205] = 'T'; }));                // "HdrS"
    EXPECT_TRUE(broken([](auto& i) { i[0x206] = 0x0b; }));               // version 0x020b
    EXPECT_TRUE(broken([](auto& i) { i.resize(0x260); }));               // shorter than the header
    // The file now ends exactly at the part's offset, the edge of the size check.
    EXPECT_TRUE(broken([](auto& i) { i.resize(4 * 512); }));             // no protected-mode part
    EXPECT_TRUE(broken([](auto& i) { std::memset(&i[0x260], 0, 4); }));  // init_size 0
}

TEST(CheckClaimed, WantsOneRamRangeAndNoBusyMemory) {
    // The second entry ends at 0x6000000, just where the third begins, so a range across that
    // point lies in RAM but in no single entry.
    const e820_entry map[] = {{0, 0x9fc00, 1},
                              {0x100000, 0x5f00000, 1},
                              {0x6000000, 0xba000000, 1},
                              {0xfffc0000, 0x40000, 2}};
    const range busy[] = {{0x6000000, 0x6100000, "the test loader"},
                          {0x6100000, 0x6800000, "a module"}};
    // Kept outside the lambda so that the range named by the latest call can be looked at.
    const range* clash;
    auto check = [&](uint64_t start, uint64_t end) {
        return check_claimed({start, end, "image"}, map, 4, busy, 2, &clash);
    };
    // What the default load address claims: output at 0x1000000 plus an init_size of 0x1424000.
    EXPECT_EQ(check(0x100000, 0x2424000), nullptr);
    EXPECT_EQ(check(0x80000000, 0x81424000), nullptr);
    EXPECT_NE(check(0x5000000, 0x6000000 + 0x1000), nullptr);  // across two RAM entries
    EXPECT_NE(check(0x80000, 0x200000), nullptr);              // starts in the hole
    EXPECT_NE(check(0xfffc0000, 0xfffd0000), nullptr);         // reserved
    EXPECT_NE(check(0xff000000, 0x100400000), nullptr);        // above 4 GiB
    // The last refusal came before the busy ranges were looked at, so none is named.
    EXPECT_EQ(clash, nullptr);
    EXPECT_NE(check(0x6700000, 0x7000000), nullptr);
    ASSERT_NE(clash, nullptr);
    EXPECT_STREQ(clash->what, "a module");
    // A single shared byte is enough to clash.
    EXPECT_NE(check(0x6000000, 0x6000001), nullptr);
    EXPECT_STREQ(clash->what, "the test loader");
    EXPECT_EQ(check(0x6800000, 0x7000000), nullptr);  // right after the last module
}

std::vector<uint8_t> mmap_bytes(std::initializer_list<multiboot_mmap_entry> entries,
                                uint32_t extra = 0) {
    std::vector<uint8_t> out;
    for (multiboot_mmap_entry e : entries) {
        // The size grows by as much filler as is appended, so the entry stays consistent: with 4
        // extra bytes it says 24 and takes up 28.
        e.size += extra;
        auto* p = reinterpret_cast<const uint8_t*>(&e);
        out.insert(out.end(), p, p + sizeof e);
        out.insert(out.end(), extra, 0xee);
    }
    return out;
}

TEST(E820FromMultiboot, FollowsEachEntrysOwnSize) {
    // With 4 extra bytes, a walk in fixed steps of 24 would read filler as the second entry.
    for (uint32_t extra : {0u, 4u}) {
        auto m = mmap_bytes(
            {{20, 0, 0x9fc00, 1}, {20, 0x100000, 0xbff00000, 1}, {20, 0xfffc0000, 0x40000, 2}},
            extra);
        e820_entry out[4] = {};
        ASSERT_EQ(e820_from_multiboot(m.data(), uint32_t(m.size()), out, 4), 3u) << extra;
        EXPECT_EQ(out[1].addr, 0x100000u);
        EXPECT_EQ(out[1].size, 0xbff00000u);
        EXPECT_EQ(out[2].type, 2u);
    }
}

TEST(E820FromMultiboot, StopsAtTheLimitAndAtBrokenEntries) {
    auto m = mmap_bytes({{20, 0, 1, 1}, {20, 1, 1, 1}, {20, 2, 1, 1}});
    e820_entry out[3] = {};
    EXPECT_EQ(e820_from_multiboot(m.data(), uint32_t(m.size()), out, 2), 2u);
    // 71 bytes leave 23 after two entries, one too few for the third.
    EXPECT_EQ(e820_from_multiboot(m.data(), uint32_t(m.size()) - 1, out, 3), 2u);  // cut
    // A size of 8 cannot hold the fields, so the walk stops and the good entry behind it is not
    // reached.
    auto tiny = mmap_bytes({{20, 0, 1, 1}, {8, 1, 1, 1}, {20, 2, 1, 1}});
    EXPECT_EQ(e820_from_multiboot(tiny.data(), uint32_t(tiny.size()), out, 3), 1u);
    // The broken entry has all its fields and counts. Adding its size to the position would wrap
    // from 24 to 12 and send the walk back into the first entry.
    auto huge = mmap_bytes({{20, 0, 1, 1}, {0xfffffff0, 1, 1, 1}});
    EXPECT_EQ(e820_from_multiboot(huge.data(), uint32_t(huge.size()), out, 3), 2u);
}

struct BlockFixture : ::testing::Test {
    std::vector<uint8_t> img = make_image();
    options opt;
    std::vector<e820_entry> map{{0, 0x9fc00, 1}, {0x100000, 0xbff00000, 1}};
    boot_params bp;

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(&bp); }
    void build(uint32_t initrd_size = 0x1234) {
        std::memset(&bp, 0x99, sizeof bp);  // the builder must clear what it does not fill
        // opt goes in by address, so a test must set its options before it calls build.
        build_block(&bp, {img.data(), uint32_t(img.size()), &opt, 0x6010000, 0x6200000, initrd_size,
                          map.data(), uint32_t(map.size())});
    }
};

TEST_F(BlockFixture, ZeroExceptTheHeaderAndWhatABootLoaderFills) {
    opt.load = 0x1200000;
    build();
    for (uint32_t i = 0; i < sizeof bp; ++i) {
        bool header = i >= 0x1f1 && i < 0x268;
        // 0x1e8 holds the entry count and 0x2d0 starts the map, here two entries of 20 bytes.
        bool e820 = i == 0x1e8 || (i >= 0x2d0 && i < 0x2d0 + 2 * 20);
        if (!header && !e820) {
            ASSERT_EQ(bytes()[i], 0) << std::hex << i;
        }
    }
    EXPECT_EQ(bp.hdr.code32_start, 0x1200000u);
    EXPECT_EQ(bp.hdr.cmd_line_ptr, 0x6010000u);
    EXPECT_EQ(bp.hdr.ramdisk_image, 0x6200000u);
    EXPECT_EQ(bp.hdr.ramdisk_size, 0x1234u);
    EXPECT_EQ(bp.hdr.loadflags, LOADED_HIGH);
    EXPECT_EQ(bp.hdr.kernel_alignment, 0x200000u);
    EXPECT_EQ(bp.e820_entries, 2);
    EXPECT_EQ(bp.e820_map[1].size, 0xbff00000u);
    // The sentinel lies just before the header, so a header-only copy does not carry it over.
    EXPECT_EQ(bp.sentinel, 0);
    // Everything else of the header is the image's, byte for byte.
    EXPECT_EQ(std::memcmp(bytes() + 0x1f1, img.data() + 0x1f1, 0x214 - 0x1f1), 0);
    // The gap from 0x214 to 0x22c contains the load address, the initrd fields and the command
    // line pointer, which the builder replaces.
    EXPECT_EQ(std::memcmp(bytes() + 0x22c, img.data() + 0x22c, 0x268 - 0x22c), 0);
}

TEST_F(BlockFixture, SentinelCopiesTheImagesStartAndLeavesStaleHighHalves) {
    opt.sentinel = true;
    build();
    EXPECT_EQ(bp.sentinel, 0xff);
    // The comparison pauses from 0xc0 to 0xcc, where the three stale high halves lie, and resumes
    // below up to the E820 count at 0x1e8.
    EXPECT_EQ(std::memcmp(bytes(), img.data(), 0xc0), 0);
    EXPECT_EQ(bp.ext_cmd_line_ptr, 0xffffffffu);
    EXPECT_EQ(bp.ext_ramdisk_image, 0xffffffffu);
    EXPECT_EQ(bp.ext_ramdisk_size, 0xffffffffu);
    EXPECT_EQ(bp.kbd_status, 0xff);
    EXPECT_EQ(std::memcmp(bytes() + 0xcc, img.data() + 0xcc, 0x1e8 - 0xcc), 0);
    EXPECT_EQ(bp.hdr.cmd_line_ptr, 0x6010000u);
    // The copy ends at 0x268, so the image's pattern must not show between there and the memory
    // map.
    for (uint32_t i = 0x268; i < 0x2d0; ++i) ASSERT_EQ(bytes()[i], 0) << std::hex << i;
    // What the loader's scrub leaves is a block like the plain one.
    boot::scrub_boot_params(&bp);
    // Saved because the next build overwrites bp.
    boot_params scrubbed = bp;
    opt.sentinel = false;
    build();
    for (uint32_t i = 0x0c0; i < 0x1c0; ++i) ASSERT_EQ(bytes()[i], 0) << std::hex << i;
    EXPECT_EQ(std::memcmp(&scrubbed.hdr, &bp.hdr, sizeof bp.hdr), 0);
    EXPECT_EQ(scrubbed.kbd_status, 0);
}

TEST_F(BlockFixture, OptionsReachTheHeader) {
    opt.keep_segments = opt.kaslr_flag = true;
    opt.align = 0x1000;
    build(0);
    // The option flags are added to the image's own, which must survive.
    EXPECT_EQ(bp.hdr.loadflags, LOADED_HIGH | KEEP_SEGMENTS | KASLR_FLAG);
    EXPECT_EQ(bp.hdr.kernel_alignment, 0x1000u);
    EXPECT_EQ(bp.hdr.ramdisk_image, 0u);  // no initrd: no address either
    EXPECT_EQ(bp.hdr.ramdisk_size, 0u);
}

TEST_F(BlockFixture, KeepsAtMost128MemoryRanges) {
    map.assign(130, {0x100000, 0x1000, 1});
    // Marks the last entry that fits, to show that slot 127 is filled from the map and only the
    // two behind it are dropped.
    map[127].type = 4;
    build();
    EXPECT_EQ(bp.e820_entries, 128);
    EXPECT_EQ(bp.e820_map[127].type, 4u);
    // 0x2d0 + 128 * 20 is 0xcd0, the first byte after a full map.
    for (uint32_t i = 0xcd0; i < sizeof bp; ++i) ASSERT_EQ(bytes()[i], 0) << std::hex << i;
}

TEST(IdentityMap, MapsTheFirst4GiBWith2MiBPages) {
    alignas(4096) static uint64_t pages[IDENTITY_MAP_PAGES][512];
    std::memset(pages, 0x77, sizeof pages);
    // The address differs from where the array lies on the host, so the entries must be derived
    // from the argument and not from the pointer.
    build_identity_map(pages, 0x6010000);
    EXPECT_EQ(pages[0][0], 0x6011003u);
    for (int i = 1; i < 512; ++i) ASSERT_EQ(pages[0][i], 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pages[1][i], 0x6012003u + i * 0x1000u);
    EXPECT_EQ(pages[1][4], 0u);
    EXPECT_EQ(pages[2][0], 0x83u);
    // Entry 8 of the first level 2 page maps 8 * 2 MiB = 0x1000000; 0x83 is present, writable and
    // large page.
    EXPECT_EQ(pages[2][8], 0x1000083u);
    EXPECT_EQ(pages[3][0], 0x40000083u);
    // The last entry: 3 GiB plus 511 * 2 MiB is 0xffe00000, the final 2 MiB below 4 GiB.
    EXPECT_EQ(pages[5][511], 0xffe00083u);
}

}  // namespace
}  // namespace testloader
