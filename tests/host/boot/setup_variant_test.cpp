// The setup program's build of the shared module: a command line reached through FS
// below 1 MiB only, 16-bit counts, far copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/cmdline.h"
#include "boot/early_serial.h"
#include "boot/setup/far.h"
#include "boot/string.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/boot/test_block.h"
#include "tests/host/boot/uart_model.h"

static_assert(sizeof(boot::size_type) == 2, "the setup's counts are 16-bit");
static_assert(sizeof(boot::cmdline_address) == 4, "the setup reads cmd_line_ptr alone");

namespace {

using boot::testing::fake_ports;
using boot::testing::far_memory;

// bp is a member while cmdline_block is global, so TearDown clears the pointer before the block
// goes away.
class SetupVariant : public ::testing::Test {
  protected:
    void SetUp() override {
        boot::testing::far_memory_reset();
        fake_ports().reset();
        uart.attach(fake_ports());
        early_serial_port = 0;
        boot::testing::cmdline_block = &bp;
    }
    void TearDown() override {
        boot::testing::cmdline_block = nullptr;
        early_serial_port = 0;
        fake_ports().reset();
    }
    // Puts a line into low memory and makes it the block's command line.
    void place_line(uint32_t address, const std::string& line) {
        std::memcpy(far_memory() + address, line.c_str(), line.size() + 1);
        bp.hdr.cmd_line_ptr = address;
    }
    boot::boot_params bp{};
    boot::testing::UartModel uart;
};

TEST_F(SetupVariant, ReadsTheLineThroughFs) {
    // 0x9a235 splits into segment 0x9a23 and offset 5. The value call returns the value's length,
    // 12 for "serial,ttyS1"; the flag call below returns a position counted from 1, and "debug"
    // starts at the line's seventh byte.
    place_line(0x9a235, "quiet debug earlyprintk=serial,ttyS1");
    char buf[32];
    EXPECT_EQ(12, boot::boot_cmdline_option_value("earlyprintk", buf, sizeof buf));
    EXPECT_STREQ("serial,ttyS1", buf);
    // The scanners load FS with the line's segment and leave it there.
    EXPECT_EQ(0x9a23, boot::far::fs());
    // Clearing FS first shows that the flag scanner loads the segment by itself.
    boot::far::set_fs(0);
    EXPECT_EQ(7, boot::boot_cmdline_option_flag("debug"));
    EXPECT_EQ(0x9a23, boot::far::fs());
}

TEST_F(SetupVariant, HighHalfIsIgnored) {
    place_line(0x20000, "debug");
    // Joined with the low half this would be 0x100020000, yet the line at 0x20000 is found.
    bp.ext_cmd_line_ptr = 1;
    EXPECT_EQ(1, boot::boot_cmdline_option_flag("debug"));
}

// The last byte a line may start at and the first it may not.
TEST_F(SetupVariant, LineAtOrAbove1MiBIsNoLine) {
    // A result of 0 means that a line was read without a match, -1 that there was no line.
    place_line(0xfffff, "x");
    EXPECT_EQ(0, boot::boot_cmdline_option_flag("debug"));

    place_line(0x100000, "debug earlyprintk=serial");
    // Marker values: FS must keep 0x1234, while the buffer must be emptied even though no line is
    // read.
    boot::far::set_fs(0x1234);
    char buf[8] = "stale";
    EXPECT_EQ(-1, boot::boot_cmdline_option_flag("debug"));
    EXPECT_EQ(-1, boot::boot_cmdline_option_value("earlyprintk", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_EQ(0x1234, boot::far::fs()) << "nothing read, FS untouched";
    EXPECT_EQ(-1, boot::cmdline_find_option_flag(0xffffffff, "debug"));

    boot::early_console_init();
    EXPECT_EQ(0u, early_serial_port);
    EXPECT_TRUE(fake_ports().log.empty());
}

TEST_F(SetupVariant, ZeroAddressIsNoLine) {
    // A matching byte sits at address 0, so a scanner that read there would find the option.
    far_memory()[0] = 'd';
    EXPECT_EQ(-1, boot::boot_cmdline_option_flag("d"));
}

// The window ends where the segment does, even without a terminator.
TEST_F(SetupVariant, WindowEndsAtTheSegmentsLastByte) {
    // Segment 0x5000 with offset 7 leaves 0xfff9 = 65529 bytes up to 0x60000. Less the two of "v="
    // that is 65527, the full value length, although buf holds just 4 bytes.
    const uint32_t address = 0x50007, segment_end = 0x50000 + 0x10000;
    std::memset(far_memory() + address, 'v', segment_end - address);
    std::memcpy(far_memory() + address, "v=", 2);
    far_memory()[segment_end] = 'v';  // beyond the window: must not count
    char buf[4];
    EXPECT_EQ(int(segment_end - address) - 2,
              boot::cmdline_find_option_value(address, "v", buf, sizeof buf));
    // Puts "q" in the last byte of the window. Neither a space nor a terminator follows inside it,
    // so the word is not accepted.
    far_memory()[segment_end - 2] = ' ';
    far_memory()[segment_end - 1] = 'q';
    EXPECT_EQ(0, boot::cmdline_find_option_flag(address, "q")) << "undecided at the end";
}

TEST_F(SetupVariant, EarlyConsoleStartsFromALowLine) {
    place_line(0x9000, "earlyprintk=serial,ttyS1,115200");
    boot::early_console_init();
    EXPECT_EQ(0x2f8u, early_serial_port);
    EXPECT_EQ(1u, uart.divisor());
}

TEST_F(SetupVariant, CopiesAndFillsInFourByteSteps) {
    // Going up to 13 covers three whole four-byte steps and the remainders 0 to 3. Starting at dst
    // + 1 leaves a guard byte on both sides.
    for (uint16_t n = 0; n <= 13; ++n) {
        uint8_t src[16], dst[18];
        for (int i = 0; i < 16; ++i) src[i] = uint8_t(0x40 + i);
        std::memset(dst, 0xee, sizeof dst);
        EXPECT_EQ(dst + 1, boot::memcpy(dst + 1, src, n));
        EXPECT_EQ(0, std::memcmp(dst + 1, src, n));
        EXPECT_EQ(0xee, dst[0]);
        EXPECT_EQ(0xee, dst[n + 1]);

        std::memset(dst, 0xee, sizeof dst);
        EXPECT_EQ(dst + 1, boot::memset(dst + 1, 0x3c, n));
        for (int i = 1; i <= n; ++i) ASSERT_EQ(0x3c, dst[i]);
        EXPECT_EQ(0xee, dst[0]);
        EXPECT_EQ(0xee, dst[n + 1]);
    }
}

TEST_F(SetupVariant, FarCopiesGoThroughTheFsSegment) {
    boot::far::set_fs(0xf000);
    // Segment 0xf000 starts at 0xf0000, so offset 0xe6f5 is address 0xfe6f5. The length is given
    // explicitly because the bytes contain zeros.
    std::memcpy(far_memory() + 0xf0000 + 0xe6f5, "\x08\x00\xfc\x01\x00\x74\x60\x10\x00\x40", 10);
    uint8_t table[10];
    boot::copy_from_fs(table, 0xe6f5, sizeof table);
    EXPECT_EQ(0, std::memcmp(table, far_memory() + 0xfe6f5, sizeof table));

    boot::far::set_fs(0xb800);
    // Split in two because a hex escape takes every hex digit that follows: "\x07B" would be one
    // character.
    const char screen[] =
        "A\x07"
        "B\x07";
    boot::copy_to_fs(0x10, screen, 4);
    EXPECT_EQ(0, std::memcmp(far_memory() + 0xb8010, screen, 4));
    EXPECT_EQ(0, far_memory()[0xb8014]);
    EXPECT_EQ(0xb800, boot::far::fs());
}

TEST_F(SetupVariant, StringRoutinesTakeSixteenBitCounts) {
    EXPECT_EQ(0, boot::strncmp("abc", "abd", 2));
    EXPECT_EQ(-1, boot::strncmp("abc", "abd", 3));
    // 0xffff is the largest count that fits in 16 bits; the scan ends at the terminator after 3.
    EXPECT_EQ(3u, boot::strnlen("abc", 0xffff));
    const char* hay = "a forcepae b";
    EXPECT_EQ(hay + 2, boot::strstr(hay, "forcepae"));
    char* end;
    EXPECT_EQ(0x3f8u, boot::simple_strtoull("0x3f8,", &end, 0));
    EXPECT_EQ(',', *end);
}

}  // namespace
