#include "boot/setup/console.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "boot/setup/far.h"
#include "tests/host/setup/setup_fixture.h"

namespace boot::testing {
namespace {

// vsprintf through a wrapper without the format attribute, so the table may hold formats
// that the compiler would reject.
std::string format(const char* fmt, ...) {
    // Large enough for a field of 0xffff characters and its terminator. The 0x7f fill makes a
    // missing terminator visible, which a zeroed buffer would hide.
    std::vector<char> buf(0x10100, '\x7f');
    va_list args;
    va_start(args, fmt);
    int n = vsprintf(buf.data(), fmt, args);
    va_end(args);
    EXPECT_EQ(buf[size_t(n)], '\0') << fmt;
    // Catches a NUL inside the text, which the check of the last byte alone would miss.
    EXPECT_EQ(std::strlen(buf.data()), size_t(n)) << fmt;
    return std::string(buf.data(), size_t(n));
}

// The arguments live inside a lambda without captures, which converts to a plain function pointer;
// rows with different argument types can therefore share one table.
struct FormatCase {
    const char* format;
    std::string (*run)();
    const char* expected;
};

// CASE(expected, format, arguments...)
#define CASE(expected, f, ...)                               \
    {                                                        \
        f, [] { return format(f, ##__VA_ARGS__); }, expected \
    }
// Several rows differ from the C library. A precision does not cancel the 0 flag ("%08.3d" of 5
// gives 00000005), "%.0d" of 0 still prints 0, and a negative precision from * counts as 0, not as
// absent. An unknown conversion prints as % and its letter without the width, and a format that
// ends inside a conversion prints just the %. The h modifier keeps 16 bits: 74565 is 0x12345, so
// 0x2345, or 9029, remains.
const FormatCase kFormatCases[] = {
    CASE("-0042", "%05d", -42),
    CASE("42    ", "%-6d", 42),
    CASE("+5", "%+d", 5),
    CASE(" 5", "% d", 5),
    CASE("-5", "%+d", -5),
    CASE("-5", "% d", -5),
    CASE("+0042", "%+05d", 42),
    CASE("42      |", "%-08d|", 42),
    CASE("005", "%.3d", 5),
    CASE("00000005", "%08.3d", 5),
    CASE("    -005", "%8.3d", -5),
    CASE("0", "%.0d", 0),
    CASE("0", "%d", 0),
    CASE("-7", "%i", -7),
    CASE("123", "%ld", 123),
    CASE("123", "%Lu", 123u),
    CASE("010", "%#o", 8),
    CASE("10", "%o", 8),
    CASE("0xff", "%#x", 255),
    CASE("0XFF", "%#X", 255),
    CASE("deadbeef", "%x", 0xdeadbeefu),
    CASE("DEADBEEF", "%X", 0xdeadbeefu),
    CASE("003", "%03X", 3),
    CASE("0001f", "%.5x", 0x1f),
    CASE("0x00001f", "%#08x", 31),
    CASE("    0x1f", "%#8x", 31),
    CASE("0x1f    |", "%-#8x|", 31),
    CASE("00001234", "%p", reinterpret_cast<void*>(4660)),
    CASE("        1234", "%12p", reinterpret_cast<void*>(4660)),
    CASE("-1", "%hd", 65535),
    CASE("9029", "%hu", 74565),
    CASE("2345", "%hx", 0x12345),
    CASE("4294967295", "%u", 0xffffffffu),
    CASE("-1", "%d", 0xffffffffu),
    CASE("-2147483648", "%d", int32_t(0x80000000u)),
    CASE("7   ", "%*d", -4, 7),
    CASE("   7", "%*d", 4, 7),
    CASE("007", "%.*d", 3, 7),
    CASE("7", "%.*d", -3, 7),
    CASE("", "%.*s", -3, "abc"),
    CASE("ab", "%.2s", "abc"),
    CASE("", "%.s", "abc"),
    CASE("   ab", "%5s", "ab"),
    CASE("ab   |", "%-5s|", "ab"),
    CASE("abc", "%1s", "abc"),
    CASE("", "%s", ""),
    CASE("x    |", "%-5c|", 'x'),
    CASE("  x", "%3c", 'x'),
    CASE("A", "%c", 0x141),
    CASE("%", "%%"),
    CASE("100% sure", "100%% sure"),
    CASE("%q", "%q"),
    CASE("%q", "%5q"),
    CASE("ab%", "ab%"),
    CASE("ab%", "ab%-08.3l"),
    CASE("x-y3z", "x%sy%dz", "-", 3),
};
#undef CASE

TEST(SetupFormat, Table) {
    for (const auto& c : kFormatCases) EXPECT_EQ(c.run(), c.expected) << "format " << c.format;
}

TEST(SetupFormat, StoresCountSoFar) {
    // The first %n sees the three letters, the second those and the field of five, hence 3 and 8.
    // Starting at -1 shows that both were stored.
    int32_t at_n = -1, at_end = -1;
    EXPECT_EQ(format("abc%n%5d%n", &at_n, 1, &at_end), "abc    1");
    EXPECT_EQ(at_n, 3);
    EXPECT_EQ(at_end, 8);
}

TEST(SetupFormat, NumberFormatterWritesNoTerminator) {
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    // The width of 6 includes the prefix: 0x takes two places, and 2a is padded with two zeros.
    // The returned pointer is the one past the last character, where the filler must survive.
    char* end = format_number(buf, 0x2a, 16, 6, -1, FMT_SPECIAL | FMT_SMALL | FMT_ZEROPAD);
    EXPECT_EQ(std::string(buf, size_t(end - buf)), "0x002a");
    EXPECT_EQ(*end, '#');
    // Bases the conversions never pass.
    end = format_number(buf, 5, 2, -1, -1, 0);
    EXPECT_EQ(std::string(buf, size_t(end - buf)), "101");
    // The longest result for a 32-bit value, one character for each bit.
    end = format_number(buf, 0xffffffff, 2, -1, -1, 0);
    EXPECT_EQ(std::string(buf, size_t(end - buf)), std::string(32, '1'));
}

// Absurd widths are cut to what the setup's segment could ever hold, and never overflow.
TEST(SetupFormat, HugeWidthsAreBounded) {
    EXPECT_EQ(format("%99999999999d", 1).size(), 0xffffu);
    // A negative width from * means left-justified with its magnitude, but the magnitude of this
    // value does not fit in an int32_t. It must still end up at the same limit.
    EXPECT_EQ(format("%*d", int32_t(0x80000000u), 1).size(), 0xffffu);
    EXPECT_EQ(format("%.99999999999d", 1).size(), 0xffffu);
}

class SetupConsoleTest : public SetupTest {};

TEST_F(SetupConsoleTest, TeletypeRegisters) {
    setup_putchar('Z');
    ASSERT_EQ(fake_bios().calls.size(), 1u);
    const BiosCall& c = fake_bios().calls[0];
    EXPECT_EQ(c.int_no, 0x10);
    EXPECT_EQ(c.in.ah, 0x0e);
    EXPECT_EQ(c.in.al, 'Z');
    // In teletype output BH is the page and BL the colour, so this is page 0 with colour 7.
    EXPECT_EQ(c.in.bx, 0x0007);
    EXPECT_EQ(c.in.cx, 1);
}

TEST_F(SetupConsoleTest, LineFeedBecomesCarriageReturnLineFeedOnBothConsoles) {
    setup_puts("A\nB");
    EXPECT_EQ(fake_bios().screen, "A\r\nB");
    EXPECT_TRUE(fake_ports().log.empty());  // no serial console yet

    fake_bios().reset();
    early_serial_port = 0x3f8;
    // Bit 5 of the UART's line status says that the transmitter can take a byte; without it the
    // sender would see a port that is never ready.
    fake_ports().on_read = [](uint16_t) { return uint8_t(0x20); };  // transmitter empty
    setup_puts("A\nB");
    EXPECT_EQ(fake_bios().screen, "A\r\nB");
    EXPECT_EQ(fake_ports().written_to(0x3f8), "A\r\nB");
}

TEST_F(SetupConsoleTest, PrintfReturnsTheCountAndPrints) {
    // The count is that of the formatted text, "n=42" and the line feed. The added carriage return
    // is not included.
    EXPECT_EQ(setup_printf("%s=%u\n", "n", 42u), 5);
    EXPECT_EQ(fake_bios().screen, "n=42\r\n");
}

TEST_F(SetupConsoleTest, RegisterBlockStartsWithCarryAndCurrentSegments) {
    fake_machine().ds = 0x9000;
    far::set_gs(0x1234);
    far::set_fs(0x5678);
    bios_regs r;
    std::memset(&r, 0xa5, sizeof r);
    bios_regs_init(&r);
    EXPECT_EQ(r.eflags, X86_EFLAGS_CF);
    EXPECT_EQ(r.ds, 0x9000);
    EXPECT_EQ(r.es, 0x9000);
    EXPECT_EQ(r.fs, 0x5678);
    EXPECT_EQ(r.gs, 0x1234);
    for (uint32_t w : {r.edi, r.esi, r.ebp, r._esp, r.ebx, r.edx, r.ecx, r.eax}) EXPECT_EQ(w, 0u);
}

// A keyboard and a clock: keys become pending after a number of clock reads, the seconds
// advance every `period` reads.
struct KeyboardModel {
    // Doubles as the model's time: keys and seconds depend on this count, so a loop that stops
    // reading the clock also stops time.
    int clock_reads = 0;
    int period = 1;
    int key_after_reads = -1;  // -1: no key ever
    std::vector<uint8_t> keys;
    int key_reads = 0;

    bios_regs operator()(uint8_t int_no, const bios_regs& in) {
        bios_regs out = in;
        if (int_no == 0x1a && in.ah == 0x02) {
            // The count is raised after use, so the first `period` reads give 0. The value is
            // plain binary, not BCD, which suffices for noticing a change.
            out.dh = uint8_t(clock_reads++ / period);
            out.eflags &= ~X86_EFLAGS_CF;
        } else if (int_no == 0x16 && in.ah == 0x01) {
            bool pending = key_after_reads >= 0 && clock_reads >= key_after_reads &&
                           size_t(key_reads) < keys.size();
            // The zero flag means that no key waits. This service leaves the key in place; only
            // AH=0 consumes it.
            out.eflags = pending ? 0u : uint32_t(X86_EFLAGS_ZF);
        } else if (int_no == 0x16 && in.ah == 0x00) {
            // Puts the character in AL with AH zero. Reading with no key left throws, since at()
            // checks the index.
            out.ax = keys.at(size_t(key_reads++));
        }
        return out;
    }
};

TEST_F(SetupConsoleTest, KeyTimeoutCountsThirtyChangesOfTheSeconds) {
    for (int period : {1, 3}) {
        KeyboardModel kbd;
        kbd.period = period;
        // std::ref keeps the counters in the local object; a copy held by the hook would leave
        // clock_reads here at 0.
        fake_bios().service = std::ref(kbd);
        EXPECT_EQ(kbd_getchar_timeout(), 0);
        // The first read, then reads until the 30th change.
        EXPECT_EQ(kbd.clock_reads, 1 + 30 * period) << "period " << period;
    }
}

TEST_F(SetupConsoleTest, KeyTimeoutReturnsAKeyAndZeroForOneWithoutCode) {
    KeyboardModel kbd;
    kbd.key_after_reads = 10;
    kbd.keys = {'y', 0};
    fake_bios().service = std::ref(kbd);
    EXPECT_EQ(kbd_getchar_timeout(), 'y');
    // A timeout would return 0 as well; the count of two key reads below shows that this 0 came
    // from a key.
    EXPECT_EQ(kbd_getchar_timeout(), 0);  // a key without a character code
    EXPECT_EQ(kbd.key_reads, 2);
}

TEST_F(SetupConsoleTest, FlushReadsEveryPendingKey) {
    KeyboardModel kbd;
    kbd.key_after_reads = 0;
    kbd.keys = {'a', 'b', 'c'};
    fake_bios().service = std::ref(kbd);
    // Asking whether a key is pending must not take it, or the flush would find fewer than three.
    EXPECT_EQ(kbd_pending(), 1);
    kbd_flush();
    EXPECT_EQ(kbd.key_reads, 3);
    EXPECT_EQ(kbd_pending(), 0);
}

TEST_F(SetupConsoleTest, ClockSecondsComeFromDh) {
    fake_bios().service = [](uint8_t int_no, const bios_regs& in) {
        bios_regs out = in;
        if (int_no == 0x1a && in.ah == 0x02) out.edx = 0x5900;  // 59 in BCD
        return out;
    };
    // The BCD value comes back undecoded, as 0x59 and not 59.
    EXPECT_EQ(rtc_seconds(), 0x59);
}

TEST_F(SetupConsoleTest, EmptyHeapAtStart) { EXPECT_EQ(setup_heap_end - setup_heap, 0); }

}  // namespace
}  // namespace boot::testing
