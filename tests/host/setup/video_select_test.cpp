// Mode selection: number matching, the menu's input, the listing, the screen kept across
// a mode change and the whole set-up as the main sequence runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/host/setup/video_fake.h"

namespace boot::testing {
namespace {

class Select : public VideoTest {
  protected:
    // A VGA with two VESA text modes, probed the way the set-up does it.
    void SetUp() override {
        VideoTest::SetUp();
        si().orig_video_mode = 3;
        bios.vbe_present = true;
        bios.vbe_modes = {{0x0108, 0x000F, 80, 60}, {0x010C, 0x0007, 132, 25}};
    }
    // Keys already waiting (a prompt's flush discards them).
    void type(const std::string& s) {
        for (char c : s) bios.keys.push_back(uint8_t(c));
    }
    // Keys typed while a prompt waits.
    void answer(const std::string& s) { bios.answers.push_back(s); }
    std::string screen() const { return bios.screen; }
};

// --- matching ---------------------------------------------------------------------

struct MatchCase {
    uint16_t number;
    int result;
    int vbe_set;      // VBE mode set, -1 for none
    int forced_rows;  // rows of the mode set (0: none set)
    bool fitted;      // the vertical display end was recalculated
};

class Matching : public Select, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(Matching, NumberNamesAModeByPositionIdSizeOrUnlistedRange) {
    const MatchCase& c = GetParam();
    video_probe_cards(0);  // 7 VGA entries at positions 0-6, then 0x308 and 0x30C
    far_byte(0, 0x485) = 16;
    bios.crtc[0x12] = 0x55;
    EXPECT_EQ(c.result, video_set_mode(c.number)) << std::hex << c.number;
    EXPECT_EQ(c.vbe_set < 0 ? 0xFFFF : c.vbe_set, bios.vbe_set);
    EXPECT_EQ(c.forced_rows, forced_rows);
    EXPECT_EQ(c.fitted ? 0x8F : 0x55, bios.crtc[0x12]);  // 16 x 25 or 8 x 50 lines
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, Matching,
    ::testing::Values(MatchCase{0xFFFF, 0, -1, 25, false},     // standard text
                      MatchCase{0xFFFE, 0, -1, 50, false},     // small font on a VGA
                      MatchCase{0x0000, 0, -1, 25, false},     // position 0
                      MatchCase{0x0007, 0, 0x108, 60, false},  // position 7: first VESA
                      MatchCase{0x0008, 0, 0x10C, 25, false},
                      MatchCase{0x0F03, 0, -1, 28, false},     // VGA id
                      MatchCase{0x030C, 0, 0x10C, 25, false},  // VESA id
                      MatchCase{0x3250, 0, -1, 50, false},     // size 80x50
                      MatchCase{0x1984, 0, 0x10C, 25, false},  // size 132x25
                      MatchCase{0x0F04, 0, -1, 0, false},      // keep: nothing set
                      MatchCase{0x8F04, -1, -1, 0, false},     // not the keep value
                      MatchCase{0x7FFD, -1, -1, 0, false},
                      MatchCase{0x0350, -1, -1, 0, false},  // unlisted VESA id refused
                      MatchCase{0x8000, 0, -1, 25, true},   // first mode, then fitted
                      MatchCase{0xB250, 0, -1, 50, true}));

TEST_F(Select, SmallFontOnAnAdapterBeforeTheEgaMatchesNothing) {
    bios.adapter = Adapter::Cga;
    video_probe_cards(0);
    EXPECT_EQ(-1, video_set_mode(MODE_SMALL_FONT));
    EXPECT_TRUE(bios.mode_sets().empty());
}

TEST_F(Select, UnlistedIdsGoToTheirCardAsEntriesWithoutSize) {
    bios.modes[0x54] = {132, 43};
    video_probe_cards(0);
    bios.vbe_modes.push_back({0x0150, 0x0005, 100, 40});
    EXPECT_EQ(0, video_set_mode(0x350));  // listed by nobody, known to the VBE
    EXPECT_EQ(0x150, bios.vbe_set);
    EXPECT_EQ(0, forced_columns);         // the BIOS's own figures describe it
    EXPECT_EQ(0, video_set_mode(0x154));  // the BIOS card, never probed
    EXPECT_EQ(0x54, bios.mode);
    EXPECT_EQ(-1, video_set_mode(0x180));
}

TEST_F(Select, AnEntryTakesAPositionUnlessBothSizeFieldsAreZero) {
    video_probe_cards(0);
    video_cards[VIDEO_CARD_VESA].modes[0].rows = 0;  // 0x308 now 80x0: not shown
    EXPECT_EQ(0, video_set_mode(7));                 // but still position 7
    EXPECT_EQ(0x108, bios.vbe_set);
    EXPECT_EQ(0, video_set_mode(8));
    EXPECT_EQ(0x10C, bios.vbe_set);

    // With both fields zero the entry has no position: 7 now names the next one.
    video_cards[VIDEO_CARD_VESA].modes[0].columns = 0;
    bios.vbe_set = 0xFFFF;
    EXPECT_EQ(0, video_set_mode(7));
    EXPECT_EQ(0x10C, bios.vbe_set);
    EXPECT_EQ(-1, video_set_mode(8));
}

TEST_F(Select, ProbingRunsOncePerClass) {
    bios.adapter = Adapter::Ega;
    video_probe_cards(0);
    video_probe_cards(0);
    EXPECT_EQ(1u, bios.video_calls(0x4F00).size());
    EXPECT_EQ(0, video_cards[VIDEO_CARD_BIOS].mode_count);
    bios.modes[0x22] = {80, 44};
    video_probe_cards(1);
    video_probe_cards(1);
    EXPECT_EQ(1, video_cards[VIDEO_CARD_BIOS].mode_count);
    EXPECT_EQ(108u + 2, bios.mode_sets().size());  // and mode 3 after the one taken
}

// --- the entry line ---------------------------------------------------------------

struct EntryCase {
    const char* keys;
    uint32_t value;
    const char* echo;
};

class Entry : public Select, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(Entry, DigitRuleAndEcho) {
    const EntryCase& c = GetParam();
    type(c.keys);
    EXPECT_EQ(c.value, video_read_entry()) << c.keys;
    EXPECT_EQ(c.echo, screen());
    EXPECT_TRUE(bios.keys.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Entry,
    ::testing::Values(EntryCase{"f00\r", 0xF00, "f00\r\n"}, EntryCase{"3250\r", 0x3250, "3250\r\n"},
                      EntryCase{"0\r", 0, "0\r\n"}, EntryCase{"g\r", 16, "g\r\n"},
                      EntryCase{"10\r", 16, "10\r\n"},
                      EntryCase{"SCAN\r", VIDEO_ENTRY_SCAN, "SCAN\r\n"},
                      EntryCase{"scan\r", VIDEO_ENTRY_SCAN, "scan\r\n"},
                      EntryCase{"scb7\r", VIDEO_ENTRY_SCAN, "scb7\r\n"},
                      EntryCase{"zzzz\r", 0x25553, "zzzz\r\n"},
                      EntryCase{"\r", MODE_KEEP_CURRENT, "\r\n"},
                      EntryCase{"12345\r", 0x1234, "1234\r\n"},  // a fifth is not stored
                      EntryCase{"\b\b1\r", 1, "1\r\n"},          // nothing to erase
                      EntryCase{"12\b3\r", 0x13, "12\b \b3\r\n"},
                      EntryCase{"1-. @[`{2\r", 0x12, "12\r\n"},  // not digits or letters
                      EntryCase{"abcd\b\be\r", 0xABE, "abcd\b \b\b \be\r\n"}));

// --- the prompt and the list ------------------------------------------------------

const char kPrompt[] =
    "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\r\n";
const char kAsk[] = "Enter a video mode or \"scan\" to scan for additional modes: ";

TEST_F(Select, PromptKeepsTheModeOnTimeoutOrSpace) {
    video_probe_cards(0);
    EXPECT_EQ(MODE_KEEP_CURRENT, video_mode_menu());  // no key for 30 clock changes
    EXPECT_EQ(kPrompt, screen());

    bios.screen.clear();
    bios.clock_runs = false;
    answer("x ");  // a bell for the wrong key, then space
    EXPECT_EQ(MODE_KEEP_CURRENT, video_mode_menu());
    EXPECT_EQ(std::string(kPrompt) + "\a", screen());
}

TEST_F(Select, PromptDiscardsPendingKeysBeforeWaiting) {
    video_probe_cards(0);
    type("\r5\r");  // typed before the prompt: flushed, then the clock runs out
    EXPECT_EQ(MODE_KEEP_CURRENT, video_mode_menu());
    EXPECT_TRUE(bios.keys.empty());
}

TEST_F(Select, TheTimeoutWaitsForThirtyChangesOfTheSeconds) {
    video_probe_cards(0);
    bios.calls.clear();
    video_mode_menu();
    size_t clock_reads = 0;
    for (const BiosCall& c : bios.calls) clock_reads += c.int_no == 0x1A;
    EXPECT_EQ(31u, clock_reads);  // the start value and thirty changes
}

TEST_F(Select, MenuListsReadsAndScansOnRequest) {
    bios.modes[0x22] = {80, 44};
    video_probe_cards(0);
    // A key that is neither space nor Enter rings the bell and waits afresh; the first
    // "scan" probes the BIOS card, the second does not probe again.
    bios.clock_runs = false;
    answer("q\rscan\rscan\r9\r");
    EXPECT_EQ(9, video_mode_menu());
    const std::string list =
        "Mode: Resolution:  Type: \r\n"
        "0 F00   80x25      VGA   \r\n"
        "1 F01   80x50      VGA   \r\n"
        "2 F02   80x43      VGA   \r\n"
        "3 F03   80x28      VGA   \r\n"
        "4 F05   80x30      VGA   \r\n"
        "5 F06   80x34      VGA   \r\n"
        "6 F07   80x60      VGA   \r\n"
        "7 308   80x60      VESA  \r\n"
        "8 30C  132x25      VESA  \r\n";
    const std::string scanned = list + "9 122   80x44      BIOS  \r\n";
    EXPECT_EQ(std::string(kPrompt) + "\a" + list + kAsk + "scan\r\n" + scanned + kAsk + "scan\r\n" +
                  scanned + kAsk + "9\r\n",
              screen());
    EXPECT_EQ(108u + 2, bios.mode_sets().size());  // and mode 3 after the one taken
}

TEST_F(Select, ListingPutsThreePerLineFromTwentyEntriesOnAndRunsOutOfKeys) {
    static video_mode_entry many[40];
    for (int i = 0; i < 40; ++i) many[i] = {uint16_t(0x200 + i), 80, uint16_t(i + 1), 0};
    video_card& vesa = video_cards[VIDEO_CARD_VESA];
    vesa.modes = many;

    vesa.mode_count = 19;
    video_list_modes();
    EXPECT_EQ(20u, std::count(bios.screen.begin(), bios.screen.end(), '\n'));

    bios.screen.clear();
    vesa.mode_count = 20;
    many[19].columns = 0;  // counted for the layout, not shown
    video_list_modes();
    EXPECT_EQ(0u, bios.screen.find("Mode: Resolution:  Type: Mode: Resolution:  Type: "
                                   "Mode: Resolution:  Type: \r\n"
                                   "0 200   80x1       VESA  1 201   80x2       VESA  "
                                   "2 202   80x3       VESA  \r\n"));
    EXPECT_NE(std::string::npos, bios.screen.find("i 212   80x19      VESA  \r\n"));
    EXPECT_EQ(1 + 7, std::count(bios.screen.begin(), bios.screen.end(), '\n'));

    bios.screen.clear();
    vesa.mode_count = 40;
    many[19].columns = 80;
    video_list_modes();
    EXPECT_NE(std::string::npos, bios.screen.find("9 209 "));
    EXPECT_NE(std::string::npos, bios.screen.find("a 20A "));
    EXPECT_NE(std::string::npos, bios.screen.find("z 223 "));
    EXPECT_NE(std::string::npos, bios.screen.find("  224 "));  // blanks from the 37th on
    EXPECT_NE(std::string::npos, bios.screen.find("  227 "));
}

// --- screen_info and the screen ---------------------------------------------------

TEST_F(Select, CursorStoreSetsTheHiddenFlagAndNeverClearsIt) {
    struct {
        uint8_t start, end;
        uint8_t flag;
    } cases[] = {{6, 7, 0}, {0x26, 0x07, 1}, {8, 7, 1}, {0x47, 0x47, 0}, {0x48, 0x27, 1}};
    for (const auto& c : cases) {
        si().flags = 0;
        bios.cursor_start = c.start;
        bios.cursor_end = c.end;
        bios.cursor_col = 12;
        bios.cursor_row = 5;
        store_cursor_position();
        EXPECT_EQ(c.flag, si().flags) << int(c.start) << "," << int(c.end);
        EXPECT_EQ(12, si().orig_x);
        EXPECT_EQ(5, si().orig_y);
    }
    si().flags = 1;
    bios.cursor_start = 6;
    store_cursor_position();
    EXPECT_EQ(1, si().flags);
}

TEST_F(Select, ModeStoreUsesForcedSizeThenBiosFiguresAndAssumes25RowsBeforeTheProbe) {
    bios.modes[3] = {80, 50, 8};
    bios.set_bda_for(3);
    bios.page = 1;
    bios.report_bit7 = true;
    video_store_mode_info();
    EXPECT_EQ(3, si().orig_video_mode);
    EXPECT_EQ(1, si().orig_video_page);
    EXPECT_EQ(8, si().orig_video_points);
    EXPECT_EQ(80, si().orig_video_cols);
    EXPECT_EQ(25, si().orig_video_lines);  // not probed yet
    EXPECT_EQ(0xB800, text_segment);

    adapter_class = ADAPTER_EGA;
    video_store_mode_info();
    EXPECT_EQ(50, si().orig_video_lines);

    forced_columns = 0x184;  // only the low 8 bits fit
    forced_rows = 60;
    bios.mode = 7;
    video_store_mode_info();
    EXPECT_EQ(0x84, si().orig_video_cols);
    EXPECT_EQ(60, si().orig_video_lines);
    EXPECT_EQ(7, si().orig_video_mode);
    EXPECT_EQ(0xB000, text_segment);
}

// Fills the colour text memory with a cell that tells its row and column.
void paint(int columns, int rows) {
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            set_far_cell(0xB800, uint16_t(2 * (y * columns + x)), uint16_t(0x1000 + y * 100 + x));
}

TEST_F(Select, ScreenRestoredInto80x50PadsTheNewRowsWithBlanks) {
    paint(80, 25);
    bios.cursor_col = 79;
    bios.cursor_row = 24;
    video_store_mode_info();
    video_save_screen();
    ASSERT_NE(nullptr, saved_screen.cells);

    forced_columns = 80;
    forced_rows = 50;
    for (uint32_t i = 0; i < 0x8000; ++i) far_byte(0xB800, uint16_t(i)) = 0;
    video_store_mode_info();
    video_restore_screen();
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ(y < 25 ? 0x1000 + y * 100 + x : 0x0720,
                      far_cell(0xB800, uint16_t(2 * (y * 80 + x))))
                << x << "," << y;
    EXPECT_EQ(0x0720, far_cell(0xB800, 2 * 80 * 50 - 2));
    EXPECT_EQ(0, far_cell(0xB800, 2 * 80 * 50));  // nothing beyond the screen
    EXPECT_EQ(79, bios.cursor_col);
    EXPECT_EQ(24, bios.cursor_row);
    EXPECT_EQ(24, si().orig_y);
}

TEST_F(Select, ScreenRestoredIntoFewerColumnsAndRowsKeepsTheTopLeftAndMovesTheCursor) {
    paint(80, 25);
    bios.cursor_col = 70;
    bios.cursor_row = 24;
    video_store_mode_info();
    video_save_screen();

    forced_columns = 40;
    forced_rows = 20;
    video_store_mode_info();
    video_restore_screen();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(0x1000 + y * 100 + x, far_cell(0xB800, uint16_t(2 * (y * 40 + x))))
                << x << "," << y;
    EXPECT_EQ(39, saved_screen.cursor_column);
    EXPECT_EQ(19, saved_screen.cursor_row);
    EXPECT_EQ(39, bios.cursor_col);
    EXPECT_EQ(19, bios.cursor_row);
    EXPECT_EQ(39, si().orig_x);
}

TEST_F(Select, ScreenRestoredIntoMoreColumnsPadsEachRow) {
    paint(40, 25);
    forced_columns = 40;
    video_store_mode_info();
    video_save_screen();
    forced_columns = 80;
    video_store_mode_info();
    video_restore_screen();
    EXPECT_EQ(0x1000 + 39, far_cell(0xB800, 2 * 39));
    EXPECT_EQ(0x0720, far_cell(0xB800, 2 * 40));
    EXPECT_EQ(0x0720, far_cell(0xB800, 2 * 79));
    EXPECT_EQ(0x1000 + 100, far_cell(0xB800, 2 * 80));
}

TEST_F(Select, ScreenIsSavedOnlyWithRoomForItAndTheStack) {
    video_store_mode_info();
    set_heap_free(2 * 80 * 25 + 511);
    video_save_screen();
    EXPECT_EQ(nullptr, saved_screen.cells);
    EXPECT_EQ(heap, setup_heap);
    video_restore_screen();  // nothing saved: nothing written, no cursor call
    EXPECT_TRUE(bios.video_calls(0x0200, true).empty());

    set_heap_free(2 * 80 * 25 + 512);
    video_save_screen();
    EXPECT_EQ(reinterpret_cast<uint16_t*>(heap), saved_screen.cells);
    EXPECT_EQ(heap + 2 * 80 * 25, setup_heap);
}

// --- the whole set-up -------------------------------------------------------------

class Setup : public Select {
  protected:
    void run(uint16_t vid_mode) {
        setup_boot_params.hdr.vid_mode = vid_mode;
        setup_heap = heap + 100;  // the set-up starts the heap afresh
        video_setup_menu();
    }
};

TEST_F(Setup, StandardTextModeIsSetAndTheNumberKept) {
    paint(80, 25);
    bios.cursor_row = 3;
    run(MODE_DEFAULT_TEXT);
    EXPECT_EQ(MODE_DEFAULT_TEXT, setup_boot_params.hdr.vid_mode);
    ASSERT_EQ(1u, bios.mode_sets().size());
    EXPECT_EQ(80, si().orig_video_cols);
    EXPECT_EQ(25, si().orig_video_lines);
    EXPECT_EQ(1, si().orig_video_isVGA);
    EXPECT_EQ(0x1000 + 2 * 100 + 5, far_cell(0xB800, 2 * (2 * 80 + 5)));  // restored
    EXPECT_EQ(3, si().orig_y);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(heap), saved_screen.cells);
    EXPECT_EQ("", screen());
}

TEST_F(Setup, KeepCurrentChangesNothingButStoresAgain) {
    paint(80, 25);
    bios.cursor_col = 9;
    run(MODE_KEEP_CURRENT);
    EXPECT_TRUE(bios.mode_sets().empty());
    EXPECT_EQ(0, restore_needed);
    EXPECT_EQ(MODE_KEEP_CURRENT, setup_boot_params.hdr.vid_mode);
    EXPECT_EQ(9, si().orig_x);
    EXPECT_EQ(2u, bios.video_calls(0x0F00, true).size());  // two mode stores
    EXPECT_TRUE(bios.video_calls(0x0200, true).empty());   // screen not rewritten
}

TEST_F(Setup, AnUnknownNumberIsReportedAndTheMenuAsked) {
    bios.adapter = Adapter::Cga;
    bios.clock_runs = false;
    answer("\r0\r");
    run(MODE_SMALL_FONT);
    EXPECT_EQ(0u, screen().find("Undefined video mode number: fffe\r\n"));
    EXPECT_EQ(0, setup_boot_params.hdr.vid_mode);  // the position typed, as typed
    EXPECT_EQ(25, forced_rows);
}

TEST_F(Setup, AnUnlistedGraphicsModeIsUndoneAndTheNumberReportedAsUndefined) {
    paint(80, 25);
    bios.modes[0x13] = {40, 25, 8, true};
    run(0x113);  // the prompt then times out: the current mode is kept
    EXPECT_EQ(std::string("Undefined video mode number: 113\r\n") + kPrompt, screen());
    EXPECT_EQ(MODE_KEEP_CURRENT, setup_boot_params.hdr.vid_mode);
    EXPECT_EQ(3, bios.mode);
    EXPECT_EQ(3, si().orig_video_mode);
    EXPECT_EQ(80, si().orig_video_cols);
    EXPECT_EQ(25, si().orig_video_lines);
    EXPECT_EQ(0x1000 + 24 * 100 + 79, far_cell(0xB800, 2 * (24 * 80 + 79)));  // restored
}

TEST_F(Setup, RetriesUntilANumberWorksAndWritesBackThatNumber) {
    bios.clock_runs = false;
    answer("\r77\r");
    answer("\r3250\r");
    run(0x8F04);
    const std::string s = screen();
    EXPECT_EQ(0u, s.find("Undefined video mode number: 8f04\r\n"));
    EXPECT_NE(std::string::npos, s.find("Undefined video mode number: 77\r\n"));
    EXPECT_EQ(0x3250, setup_boot_params.hdr.vid_mode);
    EXPECT_EQ(50, si().orig_video_lines);
}

TEST_F(Setup, PromptTimeoutKeepsTheModeAndWritesTheKeepValue) {
    run(MODE_PROMPT);
    EXPECT_EQ(MODE_KEEP_CURRENT, setup_boot_params.hdr.vid_mode);
    EXPECT_TRUE(bios.mode_sets().empty());
    EXPECT_EQ(kPrompt, screen());
}

TEST_F(Setup, AScanSetsRestoreEvenWhenTheModeIsKept) {
    paint(80, 25);
    bios.modes[0x22] = {80, 44};
    bios.clock_runs = false;
    answer("\rscan\r\r");
    run(MODE_PROMPT);
    EXPECT_EQ(MODE_KEEP_CURRENT, setup_boot_params.hdr.vid_mode);
    EXPECT_EQ(1, restore_needed);
    EXPECT_EQ(3, bios.mode);
    EXPECT_EQ(0x1000 + 24 * 100 + 79, far_cell(0xB800, 2 * (24 * 80 + 79)));
}

TEST_F(Setup, WithoutAHeapNothingIsSavedAndNoVesaModeListed) {
    setup_heap_end = heap;
    run(0x0F01);
    EXPECT_EQ(nullptr, saved_screen.cells);
    EXPECT_EQ(0, video_cards[VIDEO_CARD_VESA].mode_count);
    EXPECT_EQ(50, si().orig_video_lines);
    EXPECT_EQ(0x0F01, setup_boot_params.hdr.vid_mode);
}

}  // namespace
}  // namespace boot::testing
