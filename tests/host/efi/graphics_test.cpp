// The screen description from GOP, or from UGA when GOP gives nothing.
#include "boot/efi/graphics.h"

#include <cstring>

#include "tests/host/efi/boot_test.h"

namespace boot::testing {
namespace {

// Checks how the stub fills screen_info, first by calling efi_setup_pixel_info directly with a
// table of formats, then by running efi_setup_graphics against fake GOP and UGA devices. For the
// device tests, run() fills the old description with junk, calls the stub and returns the result,
// so a stale field shows up in whole-structure comparisons. Call counts reveal where a search
// stopped. Devices added to the fixture stay for the rest of a test, and the order in which they
// are added decides which one wins.
TEST(EfiPixelInfo, EveryPixelFormat) {
    struct Case {
        uint32_t format;
        efi_pixel_bitmask masks;
        uint32_t ppsl;
        uint16_t depth, linelength;
        uint8_t fields[8];  // red, green, blue, reserved: size and position
    };
    // For bit masks, size and position describe the lowest run of ones, the depth is the sum of
    // the sizes, and a line is pixels per scan line times depth / 8. Mask 0xf800 gives 5 bits at
    // position 11; 5 + 6 + 5 makes 16 bits, and 800 * 16 / 8 is 1600 bytes. In the last case
    // 0x4001 * 4 is 0x10004, which is cut to 4.
    const Case cases[] = {
        {PixelRedGreenBlueReserved8BitPerColor, {}, 1920, 32, 7680, {8, 0, 8, 8, 8, 16, 8, 24}},
        {PixelBlueGreenRedReserved8BitPerColor, {}, 1920, 32, 7680, {8, 16, 8, 8, 8, 0, 8, 24}},
        {PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}, 800, 16, 1600, {5, 11, 6, 5, 5, 0, 0, 0}},
        {PixelBitMask,
         {0x00ff00ff, 0xff000000, 0x0000ff00, 0},
         640,
         24,
         1920,
         {8, 0, 8, 24, 8, 8, 0, 0}},  // ones above the first run are ignored
        {PixelBitMask, {0xffffffff, 0, 0, 0}, 3, 32, 12, {32, 0, 0, 0, 0, 0, 0, 0}},
        {PixelBitMask, {0x7, 0x38, 0xc0, 0}, 11, 8, 11, {3, 0, 3, 3, 2, 6, 0, 0}},
        {PixelBitMask, {0x1f, 0x3e0, 0x7c00, 0}, 7, 15, 13, {5, 0, 5, 5, 5, 10, 0, 0}},  // 105/8
        {PixelBltOnly, {0xff, 0xff00, 0xff0000, 0}, 1024, 4, 501, {}},  // lfb_width / 2
        {7, {}, 1024, 4, 501, {}},
        // lfb_linelength has 16 bits.
        {PixelRedGreenBlueReserved8BitPerColor, {}, 0x4001, 32, 4, {8, 0, 8, 8, 8, 16, 8, 24}},
    };
    for (const Case& c : cases) {
        screen_info si{};
        // The eight size and position bytes start nonzero, so formats that expect zeros there pass
        // only if the function clears them.
        std::memset(&si.red_size, 0x55, 8);
        // Used only by the formats without a pixel layout. Being odd, it also shows that the half
        // is rounded down: 1003 / 2 is 501.
        si.lfb_width = 1003;
        efi_setup_pixel_info(&si, c.ppsl, c.masks, c.format);
        SCOPED_TRACE(::testing::Message()
                     << "format " << c.format << " red " << std::hex << c.masks.RedMask);
        EXPECT_EQ(si.lfb_depth, c.depth);
        EXPECT_EQ(si.lfb_linelength, c.linelength);
        EXPECT_EQ(std::memcmp(&si.red_size, c.fields, 8), 0);
    }
}

// A description in blue-green-red order, 8 bits per colour, as UGA gives it.
screen_info bgr32(uint16_t width, uint16_t height) {
    // Fields not set here stay zero, among them blue_pos, the frame buffer address and the line
    // length. A GOP test must add those it expects.
    screen_info si{};
    si.orig_video_isVGA = 0x70;
    si.lfb_width = width;
    si.lfb_height = height;
    si.lfb_depth = 32;
    si.red_size = si.green_size = si.blue_size = si.rsvd_size = 8;
    si.red_pos = 16;
    si.green_pos = 8;
    si.rsvd_pos = 24;
    return si;
}

class EfiGraphics : public EfiBootTest {
  protected:
    boot_params* bp = new_block();

    const screen_info& run() {
        // Any of these bytes that survives means the stub did not clear the old description.
        std::memset(&bp->screen_info, 0x5a, sizeof bp->screen_info);  // a boot loader's
        stub([&] { efi_setup_graphics(bp); });
        EXPECT_TRUE(fw.pool.empty()) << "handle list not given back";
        return bp->screen_info;
    }
    // Compares raw bytes, so the whole structure has to be zero, not only the fields that the
    // tests name.
    static bool zero(const screen_info& si) {
        screen_info z{};
        return std::memcmp(&si, &z, sizeof si) == 0;
    }
};
EFI_BOTH_WIDTHS(EfiGraphics);

TEST_P(EfiGraphics, DescribesTheGopMode) {
    FakeGop gop;
    gop.width = 1920;
    gop.height = 1080;
    gop.pixels_per_scan_line = 1920;
    gop.frame_buffer = 0xc0000000;
    gop.pixel_format = PixelBlueGreenRedReserved8BitPerColor;
    boot_fw.add_gop(gop);
    const screen_info& si = run();
    screen_info expected = bgr32(1920, 1080);
    expected.lfb_base = 0xc0000000;
    // 7680 bytes per line times 1080 lines, where a line is 1920 pixels of 4 bytes.
    expected.lfb_size = 8294400;
    expected.lfb_linelength = 7680;
    expected.pages = 1;
    expected.capabilities = 1;
    EXPECT_EQ(std::memcmp(&si, &expected, sizeof si), 0);
    EXPECT_EQ(fw.count("GetMode"), 0) << "UGA asked although GOP answered";
}

TEST_P(EfiGraphics, AConsoleDeviceWinsAndEndsTheSearch) {
    FakeGop plain, console, later;
    plain.frame_buffer = 0x10000000;
    console.frame_buffer = 0x20000000;
    console.console = true;
    console.width = 640;
    later.console = true;
    boot_fw.add_gop(plain);
    boot_fw.add_gop(console);
    boot_fw.add_gop(later);
    const screen_info& si = run();
    EXPECT_EQ(si.lfb_base, 0x20000000u);
    EXPECT_EQ(si.lfb_width, 640);
    // The third device is a console as well, but its mode is never queried because the second one
    // ended the search.
    EXPECT_EQ(fw.count("QueryMode"), 2);
}

TEST_P(EfiGraphics, WithoutAConsoleDeviceTheFirstAnsweringHandleWins) {
    FakeGop failing, first, second;
    failing.query_status = EFI_DEVICE_ERROR;
    failing.console = true;  // a console device whose mode query fails is skipped
    first.frame_buffer = 0x30000000;
    second.frame_buffer = 0x40000000;
    boot_fw.add_gop(failing);
    boot_fw.add_gop(first);
    boot_fw.add_gop(second);
    EXPECT_EQ(run().lfb_base, 0x30000000u);
    // The search continues past the first usable device in case a console device follows, so all
    // three are queried before that first answer is settled on.
    EXPECT_EQ(fw.count("QueryMode"), 3);
}

TEST_P(EfiGraphics, ABltOnlyModeIsDescribedLikeAnyOther) {
    FakeGop gop;
    gop.pixel_format = PixelBltOnly;
    // The cut happens before the line length is derived: 66537 becomes 1001, half of that is 500
    // bytes per line, and 500 * 600 gives the size.
    gop.width = 0x10000 + 1001;  // only the low 16 bits fit
    gop.height = 600;
    gop.frame_buffer = 0x50000000;
    boot_fw.add_gop(gop);
    const screen_info& si = run();
    EXPECT_EQ(si.orig_video_isVGA, 0x70);
    EXPECT_EQ(si.lfb_width, 1001);
    EXPECT_EQ(si.lfb_depth, 4);
    EXPECT_EQ(si.lfb_linelength, 500);
    EXPECT_EQ(si.lfb_size, 500u * 600);
    EXPECT_EQ(si.lfb_base, 0x50000000u);
    EXPECT_EQ(si.red_size | si.green_size | si.blue_size | si.rsvd_size, 0);
}

TEST_P(EfiGraphics, AFrameBufferAbove4GiBIsNotDescribed) {
    FakeGop high, low;
    high.console = true;
    // The first address beyond 32 bits. The device is passed over despite being a console, and the
    // plain one below 4 GiB is taken.
    high.frame_buffer = 0x100000000ull;
    low.frame_buffer = 0x60000000;
    boot_fw.add_gop(high);
    boot_fw.add_gop(low);
    EXPECT_EQ(run().lfb_base, 0x60000000u);
}

TEST_P(EfiGraphics, UgaOnlyWhenGopGivesNothing) {
    FakeUga uga;
    uga.width = 800;
    uga.height = 0;  // one of the two may be 0
    boot_fw.add_uga(uga);
    FakeGop failing;
    failing.query_status = EFI_DEVICE_ERROR;
    // The order matters, since a GOP handle once added remains: the pass without one has to come
    // first.
    for (bool with_gop : {false, true}) {
        SCOPED_TRACE(with_gop ? "every GOP mode query fails" : "no GOP handle");
        if (with_gop) boot_fw.add_gop(failing);
        const screen_info& si = run();
        // Only the size and the colour layout are expected. Address, frame buffer size and line
        // length must be zero, which the comparison of the whole structure enforces.
        screen_info expected = bgr32(800, 0);
        EXPECT_EQ(std::memcmp(&si, &expected, sizeof si), 0);
    }
}

TEST_P(EfiGraphics, UgaPrefersAPciDevice) {
    FakeUga failing, first, pci, after;
    failing.status = EFI_DEVICE_ERROR;
    first.width = 1024;
    pci.width = 1280;
    pci.pci = true;
    after.width = 1600;
    after.pci = true;
    for (const FakeUga& u : {failing, first, pci, after}) boot_fw.add_uga(u);
    EXPECT_EQ(run().lfb_width, 1280);
    // The failing, the 1024 and the 1280 device are asked. The earlier answer of 1024 gives way to
    // the PCI device, and the search ends before the fourth.
    EXPECT_EQ(fw.count("GetMode"), 3);
}

TEST_P(EfiGraphics, NoDisplayLeavesTheDescriptionZero) {
    FakeUga blank;
    blank.width = blank.height = 0;
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // Cases build on each other: the blank UGA device of the second is still present in the third,
    // where it adds no description either.
    const Case cases[] = {
        {"no protocol at all", [] {}},
        {"UGA of 0 x 0", [&] { boot_fw.add_uga(blank); }},
        {"the GOP size query succeeds",
         [&] {
             boot_fw.add_gop({});
             // A size query made without a buffer should answer that the buffer is too small.
             // Success therefore carries no handle list, and the GOP device goes unused.
             boot_fw.locate_size_status = EFI_SUCCESS;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_TRUE(zero(run()));
    }
}

TEST_P(EfiGraphics, AFailingHandleListEndsThePass) {
    boot_fw.add_gop({});
    boot_fw.add_uga({});
    // The second LocateHandle fails for GOP and UGA alike; the lists are given back.
    boot_fw.locate_status = EFI_DEVICE_ERROR;
    EXPECT_TRUE(zero(run()));
    // Each protocol takes two calls, one for the size and one for the handles. The buffer is
    // allocated between them, hence two frees although both second calls fail.
    EXPECT_EQ(fw.count("LocateHandle"), 4);
    EXPECT_EQ(fw.count("FreePool"), 2);
    // No pool for the lists: the same outcome.
    boot_fw.locate_status = EFI_SUCCESS;
    // With the locate status back to success, the refused allocation is the only fault left. run()
    // also checks again that no buffer remains.
    fw.refuse_pool = [](uint64_t) { return true; };
    EXPECT_TRUE(zero(run()));
}

}  // namespace
}  // namespace boot::testing
