/*
 * Checks the text format writes and the length it returns. The fmt helper runs one conversion into
 * a roomy buffer and compares the returned count with the text found there, so each case tests
 * both. The last test calls format directly, because there the buffer is deliberately too small
 * and the two lengths differ.
 */
#include "init/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace boot {
namespace {

std::string fmt(const char* f, auto... args) {
    char buf[128];
    size_t n = format(buf, sizeof buf, f, args...);
    // Holds while the result fits in 127 characters and a terminator. A longer case would fail
    // here, since the count is that of the uncut text.
    EXPECT_EQ(n, std::string(buf).size());
    return buf;
}

TEST(Format, ConversionsOfTheReport) {
    struct Case {
        std::string got, want;
    };
    // Width counts the sign, and zero padding goes after it: -42 under %05d gives -0042. The h
    // sizes cut the argument, so 0x1ff under %hhu leaves 0xff, which is 255.
    const Case cases[] = {
        {fmt("0x%016llx", 0x1000000ull), "0x0000000001000000"},
        {fmt("0x%016llx", ~0ull), "0xffffffffffffffff"},
        {fmt("0x%08x", 0xdeadbeefu), "0xdeadbeef"},
        {fmt("0x%04x", 0x20du), "0x020d"},
        {fmt("0x%02x", 0x81u), "0x81"},
        {fmt("0x%02x", 0u), "0x00"},
        {fmt("0x%x", 0x5a0000u), "0x5a0000"},
        {fmt("%u", 4294967295u), "4294967295"},
        {fmt("%u", 0u), "0"},
        {fmt("%llu", 18446744073709551615ull), "18446744073709551615"},
        {fmt("%ux%u", 1024u, 768u), "1024x768"},
        {fmt("%.4s!", "EL64junk"), "EL64!"},
        {fmt("%.4s!", "EL"), "EL!"},
        {fmt("\"%s\"", ""), "\"\""},
        {fmt("%s", "earlyprintk=serial"), "earlyprintk=serial"},
        {fmt("%d %i", -5, 7), "-5 7"},
        {fmt("%lld", -9223372036854775807ll - 1), "-9223372036854775808"},
        {fmt("%5d|%-5d|%05d", -42, 42, -42), "  -42|42   |-0042"},
        {fmt("%4s|%-4s|", "ab", "ab"), "  ab|ab  |"},
        {fmt("%X %c %%", 0xabcu, 'z'), "ABC z %"},
        {fmt("%hhu %hu", 0x1ffu, 0x1ffffu), "255 65535"},
        {fmt("%zu %lx", size_t(12), 0xfffffffffUL), "12 fffffffff"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, UnknownConversionIsCopiedAsWritten) {
    EXPECT_EQ(fmt("a %q b"), "a %q b");
    EXPECT_EQ(fmt("tail %"), "tail %");
    EXPECT_EQ(fmt("tail %08"), "tail %08");
}

TEST(Format, CutsToTheBufferAndReportsTheWholeLength) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The prefix and 16 digits make 18 characters, of which 7 and the terminator fit in 8 bytes.
    EXPECT_EQ(format(buf, sizeof buf, "0x%016llx", 1ull), 18u);
    EXPECT_STREQ(buf, "0x00000");
    // With size 1 there is room for the terminator alone.
    EXPECT_EQ(format(buf, 1, "abc"), 3u);
    EXPECT_STREQ(buf, "");
    buf[0] = 'q';
    EXPECT_EQ(format(buf, 0, "abc"), 3u);
    EXPECT_EQ(buf[0], 'q');  // size 0 writes nothing at all
}

}  // namespace
}  // namespace boot
