// The block that the PE entry builds: command line, "efi=" option, header copy, initrd.
#include "boot/efi/bootparams.h"

#include <cstring>

#include "boot/efi/files.h"
#include "tests/host/efi/boot_test.h"

namespace boot::testing {
namespace {

// The PE road exists on 64-bit firmware only.
class EfiBootParams : public EfiBootTest {
  protected:
    // efi_read_chunk_size is global and "efi=nochunk" changes it, so it is set to 1 MiB before and
    // after a test to keep the tests independent.
    void SetUp() override {
        EfiBootTest::SetUp();
        efi_read_chunk_size = 0x100000;
    }
    void TearDown() override { efi_read_chunk_size = 0x100000; }

    struct Line {
        char* text = nullptr;
        // A marker that no conversion yields, so a test can tell whether the size was written at
        // all.
        int32_t size = -7;
    };
    Line convert(const std::u16string& options, int64_t bytes = -1) {
        boot_fw.set_load_options(options, bytes);
        Line r;
        stub([&] { r.text = efi_cmdline_to_utf8(fw.loaded_image, &r.size); });
        return r;
    }
};
INSTANTIATE_TEST_SUITE_P(, EfiBootParams, ::testing::Values(true), width_name);

TEST_P(EfiBootParams, LoadOptionsBecomeUtf8WithAnExactBuffer) {
    struct Case {
        std::u16string options;
        int64_t bytes;  // LoadOptionsSize; -1: the whole text and its 0
        std::string utf8;
        int32_t size;  // the buffer: the worst-case count plus the NUL
    };
    // The worst-case count adds, per 16-bit unit, 1 byte for ASCII, 2 up to U+07FF and 3
    // otherwise. A surrogate pair is counted as 3 + 3 although it needs 4 bytes: with "A" in front
    // and the NUL that is 1 + 6 + 1 = 8. An unpaired surrogate becomes U+FFFD, three bytes.
    const Case cases[] = {
        {u"console=ttyS0", -1, "console=ttyS0", 14},
        {u"\u00e9", -1, "\xc3\xa9", 3},
        {u"\u20ac", -1, "\xe2\x82\xac", 4},
        {u"\U0001F600", -1, "\xf0\x9f\x98\x80", 7},  // D83D DE00
        {u"A\U0001F600", -1, "A\xf0\x9f\x98\x80", 8},
        {std::u16string(1, char16_t(0xd800)), -1, "\xef\xbf\xbd", 4},          // lone high
        {std::u16string(1, char16_t(0xdc00)) + u"x", -1, "\xef\xbf\xbdx", 5},  // lone low
        {std::u16string{char16_t(0xde00), char16_t(0xd83d)}, -1, "\xef\xbf\xbd\xef\xbf\xbd", 7},
        {u"one two\nthree", -1, "one two", 8},  // the first line only
        {u"abcd", 7, "abc", 4},                 // an odd last byte is no unit
        {u"abcd", 8, "abcd", 5},                // no terminator needed
        {u"\nabc", -1, "", 1},
        {u"", -1, "", 1},
        {u"abc", 0, "", 1},
        // A high surrogate whose partner lies beyond the counted units stays unpaired.
        {u"a\U0001F600", 4, "a\xef\xbf\xbd", 5},
    };
    for (const Case& c : cases) {
        fw.allocated.clear();
        Line r = convert(c.options, c.bytes);
        SCOPED_TRACE(c.utf8);
        ASSERT_NE(r.text, nullptr);
        EXPECT_EQ(std::string(r.text), c.utf8);
        EXPECT_EQ(r.size, c.size);
        ASSERT_EQ(fw.page_requests.size() > 0, true);
        EXPECT_EQ(fw.allocated.size(), 1u);
    }
}

TEST_P(EfiBootParams, NoLoadOptionsGiveAnEmptyLine) {
    boot_fw.set_load_options(u"", -1);  // LoadOptions 0
    Line r;
    stub([&] { r.text = efi_cmdline_to_utf8(fw.loaded_image, &r.size); });
    // Even without options a one-byte buffer is returned, so null is left to mean that the
    // allocation failed.
    ASSERT_NE(r.text, nullptr);
    EXPECT_EQ(r.text[0], 0);
    EXPECT_EQ(r.size, 1);
}

TEST_P(EfiBootParams, NoBufferMeansNoLineAndNoCount) {
    // With no free range in the memory map the page allocation fails; the size must then keep its
    // start value.
    fw.map.clear();
    Line r = convert(u"quiet");
    EXPECT_EQ(r.text, nullptr);
    EXPECT_EQ(r.size, -7);
}

TEST_P(EfiBootParams, NochunkAnywhereInTheEfiListLiftsTheChunkLimit) {
    struct Case {
        const char* cmdline;
        bool lifted;
    };
    // An "efi=" starts the list even inside a longer word. "nochunk" counts directly behind it or
    // behind a comma, which is why "xnochunk" does not match.
    for (Case c : {Case{"efi=nochunk", true},
                   {"quiet efi=debug,nochunk", true},
                   {"noefi=nochunk", true},               // found at the end of a longer word
                   {"efi=nochunkier", true},              // seven bytes decide
                   {"efi=debug initrd=a,nochunk", true},  // a space does not end the list
                   {"efi=debug,old_map", false},
                   {"efi=", false},
                   {"efi=xnochunk", false},
                   {"nochunk", false},
                   {"", false}}) {
        efi_read_chunk_size = 0x100000;
        EXPECT_EQ(efi_parse_efi_option(c.cmdline), EFI_SUCCESS);
        EXPECT_EQ(efi_read_chunk_size, c.lifted ? ~0ull : 0x100000u) << c.cmdline;
    }
}

// The image the firmware loaded: its header with the image's values, setup bytes behind.
class EfiMakeBootParams : public EfiBootParams {
  protected:
    uint8_t* image = low_alloc(0x1000, 16);
    boot_setup_header* hdr = reinterpret_cast<boot_setup_header*>(image + 0x1f1);

    void SetUp() override {
        EfiBootParams::SetUp();
        // The pattern goes in first and the header over it, so bytes copied from outside the
        // expected range would show up as nonzero in the block.
        for (int i = 0; i < 0x1000; ++i) image[i] = uint8_t(i * 7 + 3);
        *hdr = {};
        hdr->setup_sects = 27;
        hdr->syssize = 0x6302b;
        hdr->jump[0] = 0xeb;
        hdr->jump[1] = 0x66;
        std::memcpy(hdr->header, "HdrS", 4);
        hdr->version = 0x020d;
        hdr->code32_start = 0x100000;
        hdr->initrd_addr_max = 0x7fffffff;
        hdr->kernel_alignment = 0x200000;
        // Bit 1 is set here: it permits an initrd above 4 GiB, which allows the second load
        // attempt in the tests below.
        hdr->xloadflags = 0x000f;
        hdr->pref_address = 0x1000000;
        hdr->init_size = 0x1424000;
        hdr->handover_offset = 0x190;
        boot_fw.set_image_base(reinterpret_cast<uint64_t>(image));
        fw.files[u"initrd"] = {std::string(10000, 'i')};
    }

    boot_params* make(const std::u16string& options) {
        boot_fw.set_load_options(options);
        boot_params* bp = nullptr;
        run_low([&] { bp = efi_make_boot_params(&fw.record); });
        return bp;
    }
    std::string initrd(const boot_params* bp) {
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. The initrd has no terminator, so its length comes from the size fields.
        uint64_t addr = bp->hdr.ramdisk_image | uint64_t(bp->ext_ramdisk_image) << 32;
        uint64_t size = bp->hdr.ramdisk_size | uint64_t(bp->ext_ramdisk_size) << 32;
        return std::string(reinterpret_cast<const char*>(addr), size);
    }
};
INSTANTIATE_TEST_SUITE_P(, EfiMakeBootParams, ::testing::Values(true), width_name);

TEST_P(EfiMakeBootParams, BuildsTheBlockABootLoaderWouldHaveBuilt) {
    boot_params* bp = make(u"console=ttyS0 initrd=initrd");
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(bp) % 4096, 0u);
    // The block is the first allocation, four pages or 0x4000 bytes. The structure fills the first
    // 0x1000; the loop below checks that the rest is zero.
    EXPECT_EQ(fw.allocated.front(), (PageRun{reinterpret_cast<uint64_t>(bp), 4}));
    const uint8_t* block = reinterpret_cast<const uint8_t*>(bp);
    // 0x200-0x3ff from the image, apart from the fields a boot loader fills.
    boot_params expected{};
    // The header starts at 0x1f1, so its first 15 bytes lie outside the copied range. That is why
    // setup_sects is 27 in the image but 0 in the block.
    std::memcpy(reinterpret_cast<uint8_t*>(&expected) + 0x200, image + 0x200, 512);
    expected.hdr.root_flags = 1;
    expected.hdr.vid_mode = 0xffff;
    expected.hdr.boot_flag = 0xaa55;
    expected.hdr.type_of_loader = 0x21;
    // Addresses depend on the allocator, so they are taken over from the result here and checked
    // further down through the data they point to.
    expected.hdr.cmd_line_ptr = bp->hdr.cmd_line_ptr;
    expected.hdr.ramdisk_image = bp->hdr.ramdisk_image;
    expected.hdr.ramdisk_size = 10000;
    EXPECT_EQ(std::memcmp(block, &expected, sizeof expected), 0);
    for (int i = 0x1000; i < 0x4000; ++i) ASSERT_EQ(block[i], 0) << i;

    EXPECT_EQ(bp->sentinel, 0);
    EXPECT_EQ(bp->hdr.setup_sects, 0);
    EXPECT_EQ(std::memcmp(bp->hdr.header, "HdrS", 4), 0);
    EXPECT_EQ(bp->hdr.version, 0x020d);
    EXPECT_EQ(bp->hdr.code32_start, 0x100000u);
    EXPECT_STREQ(reinterpret_cast<const char*>(uint64_t(bp->hdr.cmd_line_ptr)),
                 "console=ttyS0 initrd=initrd");
    EXPECT_EQ(bp->ext_cmd_line_ptr, 0u);
    EXPECT_EQ(initrd(bp), fw.files[u"initrd"].content);
    EXPECT_EQ(fw.console(), "");
}

TEST_P(EfiMakeBootParams, WithoutInitrdTheRamdiskFieldsStayZero) {
    // The second line has its initrd option behind a newline, where the options no longer count,
    // so no file may be opened.
    for (const char16_t* options : {u"quiet", u"\ninitrd=initrd", u""}) {
        fw.allocated.clear();
        boot_params* bp = make(options);
        ASSERT_NE(bp, nullptr);
        EXPECT_EQ(bp->hdr.ramdisk_image | bp->hdr.ramdisk_size | bp->ext_ramdisk_image |
                      bp->ext_ramdisk_size,
                  0u);
        EXPECT_TRUE(fw.opened.empty());
    }
}

TEST_P(EfiMakeBootParams, NochunkTakesEffectForTheInitrdRead) {
    // Three times the 1 MiB limit: one request for all 3 MiB shows that the option was parsed
    // before the initrd was read.
    fw.files[u"initrd"] = {std::string(3 << 20, 'x')};
    ASSERT_NE(make(u"efi=nochunk initrd=initrd"), nullptr);
    EXPECT_EQ(fw.read_requests, std::vector<uint64_t>{3u << 20});
}

TEST_P(EfiMakeBootParams, AnInitrdAboveItsLimitIsTriedWithoutOne) {
    // The limit lies inside the RAM, below the room the initrd needs.
    hdr->initrd_addr_max = uint32_t(ram + 0x1000);
    boot_params* bp = make(u"initrd=initrd");
    ASSERT_NE(bp, nullptr);
    EXPECT_EQ(fw.console(),
              "EFI stub: ERROR: Failed to alloc highmem for files\r\n"
              "Trying to load files to higher address\r\n");
    EXPECT_EQ(initrd(bp), fw.files[u"initrd"].content);
    // 10000 bytes take three pages, so the highest page-aligned start is 0x3000 below the end of
    // RAM.
    EXPECT_EQ(bp->hdr.ramdisk_image, (ram + kRamSize - 10000) & ~uint64_t(4095));  // no limit
}

TEST_P(EfiMakeBootParams, FailuresGiveBackWhatWasTaken) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string console;
        int pages_left;
    };
    // The rows fail one step later each time. Cutting the map to one range leaves room for the
    // block but not for the command line, as the fake tries just the start of a range and the
    // block occupies it. A missing initrd is reported twice because the load is tried again at a
    // higher address.
    const Case cases[] = {
        {"loaded image", [&] { fw.handle_protocol_status = EFI_NOT_FOUND; },
         "Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n", 0},
        {"block", [&] { fw.map.clear(); }, "Failed to alloc lowmem for boot params\r\n", 0},
        {"command line", [&] { fw.map.resize(1); }, "", 0},
        {"initrd missing", [&] { fw.files.clear(); },
         "Failed to open file: initrd\r\nTrying to load files to higher address\r\n"
         "Failed to open file: initrd\r\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous row arranged, so it has to come before arrange().
        fw.map = ram_map();
        fw.refuse_address.clear();
        fw.allocated.clear();
        fw.freed.clear();
        fw.output_calls.clear();
        fw.handle_protocol_status = EFI_SUCCESS;
        fw.files[u"initrd"] = {"abc"};
        c.arrange();
        EXPECT_EQ(make(u"initrd=initrd"), nullptr);
        EXPECT_EQ(fw.console(), c.console);
        EXPECT_EQ(int(fw.allocated.size()), c.pages_left);
        EXPECT_TRUE(fw.pool.empty());
    }
}

TEST_P(EfiMakeBootParams, AFailedInitrdGivesBackTheLineThenTheBlock) {
    hdr->xloadflags = 0x000d;  // not loadable above 4 GiB: no second try
    fw.files.clear();
    EXPECT_EQ(make(u"initrd=initrd"), nullptr);
    EXPECT_EQ(fw.console(), "Failed to open file: initrd\r\n");
    // Freed in reverse order of allocation. The block took the start of the first range and the
    // line the start of the second, 1 MiB higher.
    ASSERT_EQ(fw.freed.size(), 2u);
    EXPECT_EQ(fw.freed[0], (PageRun{ram + kRangeSize, 1}));  // the 14-byte line
    EXPECT_EQ(fw.freed[1], (PageRun{ram, 4}));
    EXPECT_TRUE(fw.allocated.empty());
}

TEST_P(EfiMakeBootParams, AWrongSignatureEndsBeforeAnyFirmwareCall) {
    // Flipping one bit makes the signature wrong whatever its value. It has to be checked first,
    // since the firmware services are reached through this table.
    reinterpret_cast<efi_table_header*>(fw.system_table)->Signature ^= 1;
    EXPECT_EQ(make(u"quiet"), nullptr);
    EXPECT_TRUE(fw.calls.empty());
}

}  // namespace
}  // namespace boot::testing
