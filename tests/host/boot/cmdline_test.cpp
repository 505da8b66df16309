/*
 * Tests the command-line lookups, first on an explicit address and then through the wrappers that
 * take the address from the boot block. Tables of cases cover how words are split, which
 * occurrence wins and how values are cut to the buffer. A parameterized fixture then places an
 * unterminated line at the end of a heap block to pin down where reading stops. In both lookups -1
 * can mean that there is no line at all.
 */
#include "boot/cmdline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/host/boot/test_block.h"

namespace {

using boot::testing::LineBlock;

// The address points into the string's own storage, so the string must stay alive and unchanged
// until the lookup returns.
uint64_t address_of(const std::string& s) { return reinterpret_cast<uintptr_t>(s.c_str()); }

// One value lookup. result is the full length of the value, even if the buffer holds less, or -1
// when no word has the form option=value. buffer is not compared when bufsize is 0.
struct ValueCase {
    const char* line;
    const char* option;
    int bufsize;
    int result;
    const char* buffer;
};

class FindOptionValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FindOptionValue, ResultAndBuffer) {
    const auto& c = GetParam();
    std::string line = c.line;
    std::string buf(size_t(c.bufsize) + 1, '#');  // one guard byte behind the buffer
    EXPECT_EQ(c.result,
              boot::cmdline_find_option_value(address_of(line), c.option, buf.data(), c.bufsize));
    // With size 0 the call may not even store a terminator, so there is no string to compare; the
    // guard check below still applies.
    if (c.bufsize > 0) {
        EXPECT_STREQ(c.buffer, buf.c_str());
    }
    EXPECT_EQ('#', buf[size_t(c.bufsize)]);
}

// The last occurrence wins, even when it is empty: "earlyprintk=serial earlyprintk=" gives 0, not
// 6. Control characters such as \x01 separate words like a space does, while bytes from 0x80 up
// belong to the value. Only the first equals sign splits the word, so "a==b" gives "=b".
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOptionValue,
    ::testing::Values(
        ValueCase{"earlyprintk=serial", "earlyprintk", 32, 6, "serial"},
        ValueCase{"earlyprintk=vga earlyprintk=serial", "earlyprintk", 32, 6, "serial"},
        ValueCase{"earlyprintk=serial,ttyS1 earlyprintk=vga", "earlyprintk", 32, 3, "vga"},
        ValueCase{"earlyprintk=", "earlyprintk", 32, 0, ""},
        ValueCase{"earlyprintk=serial earlyprintk=", "earlyprintk", 32, 0, ""},
        ValueCase{"consoleblank=0", "console", 64, -1, ""},
        ValueCase{"console", "console", 64, -1, ""},
        ValueCase{"xconsole=ttyS0", "console", 64, -1, ""},
        ValueCase{"con=ttyS0", "console", 64, -1, ""},  // the word ends inside the name
        ValueCase{"Console=ttyS0", "console", 64, -1, ""}, ValueCase{"", "console", 64, -1, ""},
        ValueCase{"  \t\n console=ttyS0,115200\x01quiet", "console", 64, 12, "ttyS0,115200"},
        ValueCase{"a=1 b=2 a=3", "a", 8, 1, "3"}, ValueCase{"a==b", "a", 8, 2, "=b"},
        ValueCase{"a=\x80\xff x", "a", 8, 2, "\x80\xff"},
        // Cut to bufsize - 1, the full length returned.
        ValueCase{"initrd=0123456789012345678901234567890123456789", "initrd", 32, 40,
                  "0123456789012345678901234567890"},
        ValueCase{"a=xyz", "a", 1, 3, ""}, ValueCase{"a=xyz", "a", 3, 3, "xy"},
        // A later, shorter value restarts the buffer.
        ValueCase{"a=long a=s", "a", 8, 1, "s"}, ValueCase{"a=xyz", "a", 0, 3, ""}));

// A negative size must be treated like 0 and not turn into a huge unsigned count.
TEST(FindOptionValue, NegativeSizeStoresNothing) {
    std::string line = "a=xyz";
    char buf = '#';
    EXPECT_EQ(3, boot::cmdline_find_option_value(address_of(line), "a", &buf, -5));
    EXPECT_EQ('#', buf);
}

// The old contents must be cleared, so that a caller who ignores the result does not take stale
// text for a value.
TEST(FindOptionValue, NoLineGivesMinusOneAndAnEmptyBuffer) {
    char buf[8] = "stale";
    EXPECT_EQ(-1, boot::cmdline_find_option_value(0, "a", buf, sizeof buf));
    EXPECT_STREQ("", buf);
}

// One flag lookup. result is the position of the word counted from 1, or 0 when it is absent: in
// "de debug" the word starts at the fourth character, hence 4.
struct FlagCase {
    const char* line;
    const char* option;
    int result;
};

class FindOptionFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FindOptionFlag, Position) {
    std::string line = GetParam().line;
    EXPECT_EQ(GetParam().result,
              boot::cmdline_find_option_flag(address_of(line), GetParam().option));
}

// Unlike the value lookup, the first match wins: "quiet debug debug" gives 7. The literal with
// \x01 is written in two pieces because the hex escape would otherwise take in the letters d, e
// and b.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOptionFlag,
    ::testing::Values(FlagCase{"debug", "debug", 1}, FlagCase{"de debug", "debug", 4},
                      FlagCase{"debug=1", "debug", 0}, FlagCase{"nodebug", "debug", 0},
                      FlagCase{"debugx debug", "debug", 8},
                      FlagCase{"quiet debug debug", "debug", 7},
                      FlagCase{"  debug\tquiet", "debug", 3},
                      FlagCase{"x\x01"
                               "debug",
                               "debug", 3},
                      FlagCase{"deb", "debug", 0}, FlagCase{"", "debug", 0},
                      FlagCase{"DEBUG", "debug", 0}, FlagCase{"forcepae", "forcepae", 1}));

TEST(FindOptionFlag, NoLineGivesMinusOne) {
    EXPECT_EQ(-1, boot::cmdline_find_option_flag(0, "debug"));
}

// A line without a terminator is read up to offset 0xffff of the 64 KiB window that
// begins at the address rounded down to 16 bytes, and not one byte further. The block
// ends exactly there, so a byte too many is an ASan report.
class ScanWindow : public ::testing::TestWithParam<unsigned> {
  protected:
    // The block must be aligned to 16 bytes: only then does an address with a skew below 16 round
    // down to base_, so that the window and the block end at the same byte.
    void SetUp() override {
        base_ = static_cast<char*>(std::aligned_alloc(16, 0x10000));
        std::memset(base_, 'a', 0x10000);
    }
    void TearDown() override { std::free(base_); }
    uint64_t address() const { return reinterpret_cast<uintptr_t>(base_) + GetParam(); }
    char* base_;
};

TEST_P(ScanWindow, StopsAtTheEndOfTheWindow) {
    const unsigned skew = GetParam();
    // The bytes left in the window from the start of the line, 65536 for skew 0 and 65521 for skew
    // 15.
    const int bytes = 0x10000 - int(skew);
    // One word that fills the whole window: a flag found at its last byte is undecided.
    std::memcpy(base_ + skew, "x=", 2);
    char buf[4];
    // The value is everything after "x=", hence two less than bytes. The four-byte buffer keeps
    // three letters and the terminator, but the rest is still counted.
    EXPECT_EQ(bytes - 2, boot::cmdline_find_option_value(address(), "x", buf, sizeof buf));
    EXPECT_STREQ("aaa", buf);
    EXPECT_EQ(0, boot::cmdline_find_option_flag(address(), "x"));

    // A flag that ends with the window is still only undecided.
    std::memcpy(base_ + 0x10000 - 3, " x", 2);
    // The word matches up to the last byte, yet no separator or terminator was seen after it, so
    // the result is 0.
    EXPECT_EQ(0, boot::cmdline_find_option_flag(address(), "xa"));
    std::memcpy(base_ + 0x10000 - 3, "  x", 3);
    EXPECT_EQ(0, boot::cmdline_find_option_flag(address(), "x"));
    // Now the flag lies one byte earlier and a space closes it inside the window. Its offset is
    // 0xfffe, so counted from 1 its position is bytes - 1, or 65535 for skew 0.
    base_[0x10000 - 1] = ' ';
    base_[0x10000 - 2] = 'x';
    EXPECT_EQ(bytes - 1, boot::cmdline_find_option_flag(address(), "x"));
}

// 0 and 15 are the two ends of what rounding down to 16 bytes can remove.
INSTANTIATE_TEST_SUITE_P(Skews, ScanWindow, ::testing::Values(0u, 1u, 9u, 15u));

TEST(BootCmdline, WrappersReadTheBlocksJoinedAddress) {
    LineBlock block("quiet earlyprintk=serial debug");
    // The host's heap and stack lie above 4 GiB, so the high half must be joined in.
    ASSERT_NE(0u, block.bp.ext_cmd_line_ptr);
    char buf[32];
    EXPECT_EQ(6, boot::boot_cmdline_option_value("earlyprintk", buf, sizeof buf));
    EXPECT_STREQ("serial", buf);
    // "quiet " takes 6 characters and "earlyprintk=serial " 19, so debug starts at position 26.
    EXPECT_EQ(26, boot::boot_cmdline_option_flag("debug"));
    EXPECT_EQ(0, boot::boot_cmdline_option_flag("forcepae"));

    // Both halves must be cleared, since only a joined address of 0 means that there is no line.
    block.bp.ext_cmd_line_ptr = 0;
    block.bp.hdr.cmd_line_ptr = 0;
    EXPECT_EQ(-1, boot::boot_cmdline_option_value("earlyprintk", buf, sizeof buf));
    EXPECT_EQ(-1, boot::boot_cmdline_option_flag("debug"));
}

// Without a block the wrappers must answer -1, as they do for a zero address, instead of reading
// through the null pointer.
TEST(BootCmdline, NoBlockIsNoLine) {
    boot::testing::cmdline_block = nullptr;
    char buf[4];
    EXPECT_EQ(-1, boot::boot_cmdline_option_value("a", buf, sizeof buf));
    EXPECT_EQ(-1, boot::boot_cmdline_option_flag("a"));
}

}  // namespace
