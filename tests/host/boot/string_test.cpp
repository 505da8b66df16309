#include "boot/string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct StrtoullCase {
    const char* text;
    unsigned base;
    uint64_t value;
    size_t taken;  // bytes before *end
};

class SimpleStrtoull : public ::testing::TestWithParam<StrtoullCase> {};

TEST_P(SimpleStrtoull, ValueAndEnd) {
    const auto& c = GetParam();
    char* end = nullptr;
    EXPECT_EQ(c.value, boot::simple_strtoull(c.text, &end, c.base));
    EXPECT_EQ(c.taken, size_t(end - c.text));
    // A null end pointer is allowed and changes nothing.
    EXPECT_EQ(c.value, boot::simple_strtoull(c.text, nullptr, c.base));
}

INSTANTIATE_TEST_SUITE_P(Cases, SimpleStrtoull,
                         ::testing::Values(
                             // Base 0 picks the base from the prefix.
                             StrtoullCase{"0x1f", 0, 31, 4}, StrtoullCase{"0X1F", 0, 31, 4},
                             StrtoullCase{"0xg", 0, 0, 1},  // no hex digit: octal "0", end after it
                             StrtoullCase{"0x", 0, 0, 1}, StrtoullCase{"017", 0, 15, 3},
                             StrtoullCase{"018", 0, 1, 2},  // 8 is no octal digit
                             StrtoullCase{"12ab", 0, 12, 2}, StrtoullCase{"115200n8", 0, 115200, 6},
                             StrtoullCase{"0", 0, 0, 1}, StrtoullCase{"", 0, 0, 0},
                             StrtoullCase{"-5", 0, 0, 0}, StrtoullCase{"+5", 0, 0, 0},
                             StrtoullCase{" 5", 0, 0, 0},
                             // Base 16 skips a prefix whatever follows it.
                             StrtoullCase{"0x10", 16, 16, 4}, StrtoullCase{"0x", 16, 0, 2},
                             StrtoullCase{"0xz", 16, 0, 2}, StrtoullCase{"ff", 16, 255, 2},
                             StrtoullCase{"3F8,", 16, 0x3f8, 3},
                             // Other bases skip nothing.
                             StrtoullCase{"0x10", 10, 0, 1}, StrtoullCase{"1019", 2, 5, 3},
                             StrtoullCase{"777", 8, 511, 3},
                             // Wraps in 64 bits.
                             StrtoullCase{"18446744073709551615", 10, UINT64_MAX, 20},
                             StrtoullCase{"18446744073709551616", 10, 0, 20},
                             StrtoullCase{"0x10000000000000001", 0, 1, 19}));

TEST(Strncmp, StopsAtCountTerminatorOrFirstDifference) {
    EXPECT_EQ(0, boot::strncmp("abc", "abd", 2));
    EXPECT_EQ(-1, boot::strncmp("abc", "abd", 3));
    EXPECT_EQ(1, boot::strncmp("abd", "abc", 3));
    EXPECT_EQ(0, boot::strncmp("abc", "xyz", 0));
    EXPECT_EQ(0, boot::strncmp("ab", "ab", 50));  // shared terminator
    EXPECT_EQ(-1, boot::strncmp("ab", "abc", 3));
    EXPECT_EQ(1, boot::strncmp("abc", "ab", 3));
    // Bytes compare unsigned: 0x80 is above 'a'.
    EXPECT_EQ(1, boot::strncmp("\x80", "a", 1));
}

TEST(Memcmp, ReportsOnlyEqualOrNot) {
    EXPECT_EQ(0, boot::memcmp("abcd", "abcd", 4));
    EXPECT_EQ(1, boot::memcmp("abcd", "abce", 4));
    EXPECT_EQ(1, boot::memcmp("abce", "abcd", 4));
    EXPECT_EQ(0, boot::memcmp("abce", "abcd", 3));
    // Embedded zero bytes do not stop it.
    EXPECT_EQ(1, boot::memcmp("a\0b", "a\0c", 3));
}

TEST(Strlen, CountsBytesBeforeTheTerminator) {
    EXPECT_EQ(0u, boot::strlen(""));
    EXPECT_EQ(5u, boot::strlen("hello"));
    EXPECT_EQ(3u, boot::strnlen("abc", 10));
    EXPECT_EQ(2u, boot::strnlen("abc", 2));
    EXPECT_EQ(0u, boot::strnlen("abc", 0));
    // strnlen never reads past max: a buffer without a terminator is fine.
    char raw[4] = {'w', 'x', 'y', 'z'};
    EXPECT_EQ(4u, boot::strnlen(raw, 4));
}

TEST(Strstr, FindsTheFirstMatch) {
    const char* hay = "initrd=a initrd=b";
    EXPECT_EQ(hay, boot::strstr(hay, ""));
    EXPECT_EQ(hay, boot::strstr(hay, "initrd="));
    EXPECT_EQ(hay + 9, boot::strstr(hay + 1, "initrd="));
    EXPECT_EQ(hay + 16, boot::strstr(hay, "b"));
    EXPECT_EQ(nullptr, boot::strstr(hay, "initrd=c"));
    EXPECT_EQ(nullptr, boot::strstr("ab", "abc"));  // needle longer than the haystack
    EXPECT_EQ(nullptr, boot::strstr("", "a"));
    const char* exact = "abc";
    EXPECT_EQ(exact, boot::strstr(exact, "abc"));
}

// Every length up to a few words, at every alignment: exactly n bytes are copied; the
// guard bytes behind the destination show a byte too many.
TEST(Memcpy, CopiesExactlyNBytesAtAnyAlignment) {
    for (size_t n = 0; n <= 41; ++n) {
        for (size_t shift = 0; shift < 8; ++shift) {
            std::vector<uint8_t> src(n + shift), dst(n + shift + 1, 0xee);
            for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 13 + 1);
            void* r = boot::memcpy(dst.data() + 1, src.data() + shift, n);
            EXPECT_EQ(dst.data() + 1, r);
            EXPECT_EQ(0xee, dst[0]);
            EXPECT_TRUE(std::equal(src.begin() + shift, src.end(), dst.begin() + 1)) << n;
            for (size_t i = n + 1; i < dst.size(); ++i) ASSERT_EQ(0xee, dst[i]) << n;
        }
    }
}

TEST(Memset, StoresTheByteNTimes) {
    for (size_t n = 0; n <= 19; ++n) {
        std::vector<uint8_t> buf(n + 2, 0x11);
        void* r = boot::memset(buf.data() + 1, 0x1a5, n);  // only the low byte counts
        EXPECT_EQ(buf.data() + 1, r);
        EXPECT_EQ(0x11, buf.front());
        EXPECT_EQ(0x11, buf.back());
        for (size_t i = 1; i <= n; ++i) ASSERT_EQ(0xa5, buf[i]);
    }
}

}  // namespace
