// The loader console: serial form, text screen, wrap and scroll, the hardware cursor,
// and the screens it must leave alone.
#include <cstring>
#include <vector>

#include "boot/early_serial.h"
#include "boot/loader/loader.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/fake_loader_hw.h"
#include "tests/host/loader/loader_fixture.h"

namespace boot::testing {
namespace {

// Runs the console on fake video memory and fake ports. The console takes its geometry from
// globals and its cursor from the block, so a test sets both, prints, and then reads back cells,
// port writes and the block's orig_x and orig_y.
class ConsoleTest : public LoaderTest {
  protected:
    // The console state that decompress_kernel derives from the block, for a block that
    // the test shaped itself.
    void use(uint64_t vram, uint32_t crtc, int32_t cols, int32_t lines) {
        // The console keeps its cursor in the block behind this pointer, so the tests see it move
        // in their own bp.
        loader_boot_params = &bp;
        console_vram = vram;
        console_crtc_port = crtc;
        console_cols = cols;
        console_lines = lines;
    }
    void colour_80x25() {
        text_screen(bp);
        use(0xb8000, 0x3d4, 80, 25);
    }
    // A cell is two bytes, the character and then its attribute, and a row is fixed at 80 cells.
    // cell(79, 23) is at 2 * (79 + 80 * 23) = 3838 bytes, address 0xb8efe.
    uint8_t& cell(int x, int y, int byte = 0, uint64_t vram = 0xb8000) {
        return upper_memory()[vram - kUpperMemoryStart + 2 * (x + 80 * y) + byte];
    }
    std::vector<PortAccess> crtc_writes(uint16_t index = 0x3d4) {
        std::vector<PortAccess> w;
        // The CRTC has an index port and a data port right after it; both are kept, in the order
        // written, because a data byte means nothing without the index before it.
        for (const auto& a : fake_ports().writes())
            if (a.port == index || a.port == index + 1) w.push_back(a);
        return w;
    }
    static std::vector<PortAccess> cursor_at(uint16_t pos, uint16_t index = 0x3d4) {
        using A = PortAccess;
        // The position counts cells, not bytes, and goes out as high byte in register 0x0e and low
        // byte in 0x0f. Position 242 gives 0x00 and 0xf2.
        return {{A::Out, index, 0x0e},
                {A::Out, uint16_t(index + 1), uint8_t(pos >> 8)},
                {A::Out, index, 0x0f},
                {A::Out, uint16_t(index + 1), uint8_t(pos)}};
    }
    bool upper_memory_untouched() {
        // Untouched means that each byte still has the fill value, so a stray write shows unless
        // it stores that same value.
        for (uint64_t i = 0; i < kUpperMemoryEnd - kUpperMemoryStart; ++i)
            if (upper_memory()[i] != kFill) return false;
        return true;
    }
    boot_params bp{};
};

TEST_F(ConsoleTest, WritesCharacterBytesOnlyAndMovesTheCursor) {
    colour_80x25();
    bp.screen_info.orig_x = 3;
    bp.screen_info.orig_y = 2;
    console_putstr("ab\ncd");
    EXPECT_EQ(screen_row(2).substr(3, 2), "ab");
    EXPECT_EQ(screen_row(3).substr(0, 2), "cd");
    EXPECT_EQ(cell(3, 2, 1), kFill);  // attributes stay
    EXPECT_EQ(cell(2, 2), kFill);
    EXPECT_EQ(bp.screen_info.orig_x, 2);
    EXPECT_EQ(bp.screen_info.orig_y, 3);
    // Comparing the full list of writes also shows that the cursor is set once for the string, not
    // once for each character.
    EXPECT_EQ(crtc_writes(), cursor_at(2 + 80 * 3));
}

TEST_F(ConsoleTest, CarriageReturnIsStoredLikeAnyOtherByte) {
    colour_80x25();
    console_putstr("x\ry");
    EXPECT_EQ(screen_row(0).substr(0, 3), "x\ry");
    // The carriage return took a cell, so three bytes move the cursor three columns.
    EXPECT_EQ(bp.screen_info.orig_x, 3);
}

TEST_F(ConsoleTest, LastCellScrollsOnceAndLeavesCursorAtStartOfLastRow) {
    // The character fills column 79 of row 24, the wrap asks for row 25, and the scroll brings the
    // cursor back to row 24, which is position 80 * 24 = 1920.
    colour_80x25();
    cell(5, 1) = 'R';  // row 1 moves to row 0
    bp.screen_info.orig_x = 79;
    bp.screen_info.orig_y = 24;
    console_putstr("Z");
    EXPECT_EQ(cell(5, 0), 'R');
    EXPECT_EQ(cell(79, 23), 'Z');  // landed in the last cell, then moved up with the rest
    EXPECT_EQ(screen_row(24), std::string(80, ' '));
    EXPECT_EQ(bp.screen_info.orig_x, 0);
    EXPECT_EQ(bp.screen_info.orig_y, 24);
    EXPECT_EQ(crtc_writes(), cursor_at(1920));  // 0x07, 0x80
}

TEST_F(ConsoleTest, LineFeedOnLastRowScrollsAndBlanksCharactersNotAttributes) {
    colour_80x25();
    // A value other than the fill shows whether blanking the last row leaves its attributes as
    // they were.
    for (int x = 0; x < 80; ++x) cell(x, 24, 1) = 0x1e;
    bp.screen_info.orig_y = 24;
    console_putstr("last\n");
    EXPECT_EQ(screen_row(23).substr(0, 4), "last");
    EXPECT_EQ(screen_row(24), std::string(80, ' '));
    for (int x = 0; x < 80; ++x) ASSERT_EQ(cell(x, 24, 1), 0x1e) << x;
    EXPECT_EQ(bp.screen_info.orig_x, 0);
    EXPECT_EQ(bp.screen_info.orig_y, 24);
}

TEST_F(ConsoleTest, LineFeedAfterAWrapStartsYetAnotherLine) {
    colour_80x25();
    bp.screen_info.orig_x = 78;
    console_putstr("ab\nc");
    EXPECT_EQ(screen_row(0).substr(78), "ab");
    // The b in column 79 already wrapped to row 1, and the line feed then goes on to row 2, so row
    // 1 keeps its fill.
    EXPECT_EQ(screen_row(1)[0], char(kFill));
    EXPECT_EQ(screen_row(2)[0], 'c');
    EXPECT_EQ(bp.screen_info.orig_y, 2);
}

TEST_F(ConsoleTest, EmptyStringStillSetsTheCursor) {
    colour_80x25();
    bp.screen_info.orig_x = 7;
    bp.screen_info.orig_y = 1;
    console_putstr("");
    EXPECT_EQ(crtc_writes(), cursor_at(87));
    EXPECT_TRUE(serial_text().empty());
}

TEST_F(ConsoleTest, MonochromeAdapterUsesItsMemoryAndPorts) {
    text_screen(bp, 7);
    use(0xb0000, 0x3b4, 80, 25);
    console_putstr("m");
    EXPECT_EQ(cell(0, 0, 0, 0xb0000), 'm');
    // The base address and the ports both have to come from the globals: nothing may reach the
    // colour adapter's memory or its CRTC.
    EXPECT_EQ(cell(0, 0), kFill);
    EXPECT_EQ(crtc_writes(0x3b4), cursor_at(1, 0x3b4));
    EXPECT_TRUE(crtc_writes(0x3d4).empty());
}

TEST_F(ConsoleTest, SerialGetsCarriageReturnBeforeEachLineFeedAndComesFirst) {
    colour_80x25();
    early_serial_port = 0x3f8;
    console_putstr("done.\nBooting the kernel.\n");
    EXPECT_EQ(serial_text(), "done.\r\nBooting the kernel.\r\n");
    const auto& log = fake_ports().log;
    // log.size() stands for no CRTC access yet. The last byte to the serial port has to precede
    // the first CRTC access, so the serial port has the whole string before the cursor moves.
    size_t last_serial = 0, first_crtc = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].port == 0x3f8) last_serial = i;
        if (log[i].port == 0x3d4 && first_crtc == log.size()) first_crtc = i;
    }
    EXPECT_LT(last_serial, first_crtc);
}

// Geometries with no screen to draw on: mode 0 with nothing, and the partly-zero ones,
// which must neither write nor copy anywhere in memory; the serial port still hears all.
struct NoScreen {
    uint8_t mode, cols, lines;
};
class NoScreenTest : public ConsoleTest, public ::testing::WithParamInterface<NoScreen> {};

TEST_P(NoScreenTest, TouchesNoMemoryAndNoCrtcButSerialStillWorks) {
    auto g = GetParam();
    text_screen(bp, g.mode, g.cols, g.lines);
    use(g.mode == 7 ? 0xb0000 : 0xb8000, g.mode == 7 ? 0x3b4 : 0x3d4, g.cols, g.lines);
    // A cursor away from 0, 0 shows both an advance and a reset.
    bp.screen_info.orig_x = 1;
    bp.screen_info.orig_y = 1;
    early_serial_port = 0x3f8;
    console_putstr("one\ntwo three four five six\n");
    // Called directly too, since the scroll has to hold back by itself and not just because
    // console_putstr did.
    vga_scroll();
    EXPECT_TRUE(upper_memory_untouched());
    EXPECT_TRUE(crtc_writes(0x3d4).empty());
    EXPECT_TRUE(crtc_writes(0x3b4).empty());
    EXPECT_EQ(serial_text(), "one\r\ntwo three four five six\r\n");
    EXPECT_EQ(bp.screen_info.orig_x, 1);
    EXPECT_EQ(bp.screen_info.orig_y, 1);
}

// A zero in either dimension means no screen. The last case needs 2 * 255 * 255 = 130050 bytes,
// which from 0xb8000 would end at 0xd7c02.
INSTANTIATE_TEST_SUITE_P(Geometries, NoScreenTest,
                         ::testing::Values(NoScreen{0, 0, 0}, NoScreen{3, 0, 0}, NoScreen{7, 0, 0},
                                           NoScreen{3, 80, 0}, NoScreen{0, 80, 0},
                                           NoScreen{3, 0, 25}, NoScreen{0, 0, 25},
                                           // cells that would run past 0xbffff
                                           NoScreen{3, 255, 255}));

TEST_F(ConsoleTest, CursorOutsideTheScreenStartsAtItsEdge) {
    colour_80x25();
    bp.screen_info.orig_x = 200;
    bp.screen_info.orig_y = 200;
    console_putstr("q");
    EXPECT_EQ(cell(79, 23), 'q');  // the last cell, then one scroll
    EXPECT_EQ(bp.screen_info.orig_x, 0);
    EXPECT_EQ(bp.screen_info.orig_y, 24);
    // Used as it stands, the cursor 200, 200 would be cell 200 + 80 * 200 = 16200, at 0xbfe90.
    // That is still inside the text window, so this scan of the memory after row 24 would find the
    // stray write.
    for (uint64_t i = 0xb8000 + 2 * 80 * 25; i < kUpperMemoryEnd; ++i)
        ASSERT_EQ(upper_memory()[i - kUpperMemoryStart], kFill) << std::hex << i;
}

TEST_F(ConsoleTest, ErrorIsFramedOnBothOutputsAndHalts) {
    colour_80x25();
    early_serial_port = 0x3f8;
    // The halt of the fake platform is an exception, which lets the test go on and look at both
    // outputs. Two line feeds before and after the message put it on row 2 and the halt notice on
    // row 4.
    EXPECT_THROW(loader_error("read error"), Halted);
    EXPECT_EQ(serial_text(), "\r\n\r\nread error\r\n\r\n -- System halted");
    EXPECT_EQ(screen_row(2).substr(0, 10), "read error");
    EXPECT_EQ(screen_row(4).substr(0, 17), " -- System halted");
}

}  // namespace
}  // namespace boot::testing
