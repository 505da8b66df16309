// The three video cards against the model BIOS: adapter detection, the VGA register
// programming, the VESA list walk and the BIOS mode scan.
#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/fake_platform.h"
#include "tests/host/setup/row_name.h"
#include "tests/host/setup/video_fake.h"

namespace boot::testing {
namespace {

using Card = VideoTest;

std::string ids_of(const video_card& c) {
    std::string s;
    for (int i = 0; i < c.mode_count; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%03X:%ux%u ", c.modes[i].id, c.modes[i].columns,
                      c.modes[i].rows);
        s += buf;
    }
    return s;
}

// --- VGA card ---------------------------------------------------------------------

struct ProbeCase {
    Adapter adapter;
    int cls;
    const char* name;
    const char* list;
    uint8_t is_vga;
};

class VgaProbe : public VideoTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(VgaProbe, ClassNameAndList) {
    const ProbeCase& c = GetParam();
    bios.adapter = c.adapter;
    bios.ega_bx = 0x0103;
    video_card& vga = video_cards[VIDEO_CARD_VGA];
    vga.mode_count = vga_probe();
    EXPECT_EQ(c.cls, adapter_class);
    EXPECT_STREQ(c.name, vga.name);
    EXPECT_EQ(c.list, ids_of(vga));
    EXPECT_EQ(c.is_vga, si().orig_video_isVGA);
    // BX is stored whatever it is, also the untouched 0x10 of an adapter before the EGA.
    EXPECT_EQ(c.adapter == Adapter::Cga ? 0x0010 : 0x0103, si().orig_video_ega_bx);
    // Only an adapter that answered the EGA call is asked for its display combination.
    EXPECT_EQ(c.adapter == Adapter::Cga ? 0u : 1u, bios.video_calls(0x1A00).size());
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, VgaProbe,
    ::testing::Values(
        ProbeCase{Adapter::Cga, ADAPTER_CGA_MDA, "CGA/MDA/HGC", "F00:80x25 ", 0},
        ProbeCase{Adapter::Ega, ADAPTER_EGA, "EGA", "F00:80x25 F01:80x43 ", 0},
        ProbeCase{Adapter::Vga, ADAPTER_VGA, "VGA",
                  "F00:80x25 F01:80x50 F02:80x43 F03:80x28 F05:80x30 F06:80x34 F07:80x60 ", 1}));

// The (AX, BL, CX) of each int 0x10 call after the base mode set.
std::string call_trace(const std::vector<BiosCall>& calls, size_t from) {
    std::string s;
    for (size_t i = from; i < calls.size(); ++i) {
        const bios_regs& r = calls[i].in;
        char buf[48];
        if (r.ah == 0x01)
            std::snprintf(buf, sizeof buf, "%04X/%04X ", r.ax, r.cx);
        else if (r.ah == 0x12 || r.ah == 0x11)
            std::snprintf(buf, sizeof buf, "%04X:%02X ", r.ax, r.bl);
        else
            std::snprintf(buf, sizeof buf, "%04X ", r.ax);
        s += buf;
    }
    return s;
}

struct SetCase {
    uint16_t id;
    const char* calls;   // after the get-mode and base-mode calls
    int crtc07, crtc12;  // -1: untouched
};

class VgaSetMode : public VideoTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(VgaSetMode, FontCallsAndVerticalTiming) {
    const SetCase& c = GetParam();
    vga_probe();
    bios.crtc[0x07] = 0x11;
    bios.crtc[0x12] = 0x22;
    size_t before = bios.calls.size();
    video_mode_entry e = {c.id, 80, 43, 0};
    EXPECT_EQ(0, vga_set_mode(&e));
    EXPECT_EQ(std::string("0F00 0003 ") + c.calls, call_trace(bios.calls, before));
    EXPECT_EQ(c.crtc07 < 0 ? 0x11 : c.crtc07, bios.crtc[0x07]);
    EXPECT_EQ(c.crtc12 < 0 ? 0x22 : c.crtc12, bios.crtc[0x12]);
    EXPECT_EQ(1, restore_needed);
    EXPECT_EQ(80, forced_columns);
    EXPECT_EQ(43, forced_rows);
}

#define FONT8 "1112:00 1200:20 1201:34 0100/0607 "
#define FONT14 "1111:00 1201:34 0100/0B0C "
INSTANTIATE_TEST_SUITE_P(
    Ids, VgaSetMode,
    ::testing::Values(SetCase{0x0F00, "", -1, -1}, SetCase{0x0F01, FONT8, -1, -1},
                      SetCase{0x0F02, "1201:30 0003 " FONT8, -1, -1},
                      SetCase{0x0F03, FONT14, -1, -1}, SetCase{0x0F05, "", 0x3E, 0xDF},
                      SetCase{0x0F06, FONT14, 0x3E, 0xDB}, SetCase{0x0F07, FONT8, 0x3E, 0xDF},
                      SetCase{0x0F04, "", -1, -1}));

TEST_F(Card, Vga480LineTimingWritesTheCrtcInOrderThenTheMiscRegister) {
    video_mode_entry e = {0x0F05, 80, 30, 0};
    bios.misc_output = 0x67;
    vga_set_mode(&e);
    std::vector<PortAccess> w = fake_ports().writes();
    std::vector<PortAccess> want;
    auto reg = [&](uint8_t i, uint8_t v) {
        want.push_back({PortAccess::Out, 0x3D4, i});
        want.push_back({PortAccess::Out, 0x3D5, v});
    };
    for (auto [i, v] : {std::pair{0x11, 0x0C},
                        {0x06, 0x0B},
                        {0x07, 0x3E},
                        {0x10, 0xEA},
                        {0x12, 0xDF},
                        {0x15, 0xE7},
                        {0x16, 0x04}})
        reg(uint8_t(i), uint8_t(v));
    want.push_back({PortAccess::Out, 0x3C2, (0x67 & 0x0D) | 0xE2});
    reg(0x07, 0x3E);
    reg(0x12, 0xDF);
    EXPECT_EQ(want, w);
}

TEST_F(Card, MonochromeBaseModeAndCrtcPort) {
    bios.mode = 7;
    bios.misc_output = 0x66;  // bit 0 clear: monochrome addressing
    EXPECT_EQ(0x3B4, vga_crtc_port());
    video_mode_entry e = {0x0F07, 80, 60, 0};
    vga_set_mode(&e);
    ASSERT_EQ(1u, bios.mode_sets().size());
    EXPECT_EQ(0x0007, bios.mode_sets()[0].in.ax);
    EXPECT_EQ(0x3E, bios.crtc[0x07]);
    for (const PortAccess& a : fake_ports().writes())
        EXPECT_TRUE(a.port == 0x3B4 || a.port == 0x3B5 || a.port == 0x3C2) << a.port;
}

TEST_F(Card, FitDisplayEndFromTheBiosDataAreaOrTheForcedRows) {
    far_byte(0, 0x485) = 16;
    far_byte(0, 0x484) = 24;
    bios.crtc[0x11] = 0x8E;
    bios.crtc[0x07] = 0x5D;  // bits 1 and 6 set before
    vga_fit_display_end();
    EXPECT_EQ(0x0E, bios.crtc[0x11]);  // protection lifted, other bits kept
    EXPECT_EQ(0x8F, bios.crtc[0x12]);  // n = 399
    EXPECT_EQ(0x1F, bios.crtc[0x07]);  // bit 8 of n in bit 1, bit 9 (clear) in bit 6

    forced_rows = 60;
    far_byte(0, 0x485) = 8;  // n = 479
    bios.crtc[0x07] = 0x00;
    vga_fit_display_end();
    EXPECT_EQ(0xDF, bios.crtc[0x12]);
    EXPECT_EQ(0x02, bios.crtc[0x07]);

    far_byte(0, 0x485) = 16;  // n = 959: bit 9 set as well
    vga_fit_display_end();
    EXPECT_EQ(0xBF, bios.crtc[0x12]);
    EXPECT_EQ(0x42, bios.crtc[0x07]);
}

// --- VESA card --------------------------------------------------------------------

class Vesa : public VideoTest {
  protected:
    void SetUp() override {
        VideoTest::SetUp();
        bios.vbe_present = true;
        bios.vbe_modes = {
            {0x0108, 0x000F, 80, 60},         // text, supported, BIOS output
            {0x0200, 0x000F, 132, 25},        // beyond 0x1FF: never considered
            {0x0109, 0x001F, 132, 25},        // graphics
            {0x010A, 0x000E, 132, 43},        // not supported by the hardware
            {0x010B, 0x0007, 132, 50, true},  // information call fails
            {0x010C, 0x0005, 132, 60},
        };
        ++setup_heap;  // odd: the list starts at the next even address
    }
    video_card& card() { return video_cards[VIDEO_CARD_VESA]; }
};

TEST_F(Vesa, ListsOnlySupportedTextModesBelow0x200) {
    char* start = setup_heap + 1;
    card().mode_count = vesa_probe();
    EXPECT_EQ(reinterpret_cast<video_mode_entry*>(start), card().modes);
    EXPECT_EQ("308:80x60 30C:132x60 ", ids_of(card()));
    EXPECT_EQ(start + 16, setup_heap);
    EXPECT_EQ(0, card().modes[0].depth);
    // 0x0200 is never asked about; every number below is.
    EXPECT_EQ(5u, bios.video_calls(0x4F01).size());
    for (const BiosCall& c : bios.video_calls(0x4F01)) EXPECT_NE(0x0200, c.in.cx);
}

struct VbeCase {
    const char* name;
    bool present;
    const char* sig;
    uint16_t version;
    int count;
};

class VesaController : public Vesa, public ::testing::WithParamInterface<VbeCase> {};

TEST_P(VesaController, RefusesAMissingBiosAWrongSignatureAndAnOldVersion) {
    const VbeCase& c = GetParam();
    bios.vbe_present = c.present;
    bios.vbe_signature = c.sig;
    bios.vbe_version = c.version;
    char* start = setup_heap + 1;
    EXPECT_EQ(c.count, vesa_probe());
    EXPECT_EQ(reinterpret_cast<video_mode_entry*>(start), card().modes);
}

INSTANTIATE_TEST_SUITE_P(Answers, VesaController,
                         ::testing::Values(VbeCase{"no VBE BIOS", false, "VESA", 0x0200, 0},
                                           VbeCase{"signature VBE2", true, "VBE2", 0x0200, 0},
                                           VbeCase{"version 1.1", true, "VESA", 0x0101, 0},
                                           VbeCase{"version 1.2", true, "VESA", 0x0102, 2}),
                         RowName());

struct FullHeapCase {
    const char* name;
    size_t room;  // bytes free after the list's alignment
    int entries;
};

class VesaFullHeap : public Vesa, public ::testing::WithParamInterface<FullHeapCase> {};

TEST_P(VesaFullHeap, EndsTheListWithTheEntriesMadeSoFar) {
    const FullHeapCase& c = GetParam();
    set_heap_free(1 + c.room);
    EXPECT_EQ(c.entries, vesa_probe());
    EXPECT_EQ(1u, bios.video_calls(0x4F00).size());
    // The first listed mode is a text mode: one information call per entry, and none
    // once the heap is full.
    EXPECT_EQ(size_t(c.entries), bios.video_calls(0x4F01).size());
    EXPECT_EQ(setup_heap_end - 7, setup_heap);
}

INSTANTIATE_TEST_SUITE_P(Room, VesaFullHeap,
                         ::testing::Values(FullHeapCase{"not one entry in 7 bytes", 7, 0},
                                           FullHeapCase{"one entry and 7 bytes over", 8 + 7, 1}),
                         RowName());

TEST_F(Vesa, AListWithoutEndMarkerStopsAtTheEndOfItsSegment) {
    bios.vbe_list_terminated = false;
    bios.vbe_list_offset = 0xFFF0;
    bios.vbe_modes.assign(8, FakeVbeMode{0x0150, 0x001F, 1, 1});  // all graphics
    for (uint32_t off = 0; off < 0xFFF0; off += 2) set_far_cell(0x7000, uint16_t(off), 0x0108);
    EXPECT_EQ(0, vesa_probe());
    EXPECT_EQ(8u, bios.video_calls(0x4F01).size());
}

TEST_F(Vesa, SetModeChecksTheModeFirstAndTouchesNothingOnFailure) {
    video_mode_entry graphics = {0x309, 0, 0, 0}, broken = {0x30B, 0, 0, 0};
    EXPECT_EQ(-1, vesa_set_mode(&graphics));
    EXPECT_EQ(-1, vesa_set_mode(&broken));
    bios.vbe_modes[0].set_fails = true;
    video_mode_entry fails = {0x308, 80, 60, 0};
    EXPECT_EQ(-1, vesa_set_mode(&fails));
    EXPECT_EQ(0, forced_columns + forced_rows + restore_needed);
    EXPECT_EQ(1u, bios.video_calls(0x4F02).size());

    video_mode_entry ok = {0x30C, 132, 60, 0};
    EXPECT_EQ(0, vesa_set_mode(&ok));
    EXPECT_EQ(0x010C, bios.vbe_set);
    EXPECT_EQ(132, forced_columns);
    EXPECT_EQ(60, forced_rows);
    EXPECT_EQ(1, restore_needed);
}

// --- BIOS card --------------------------------------------------------------------

TEST_F(Card, BiosSetModeChecksThatTheModeTook) {
    si().orig_video_mode = 3;
    bios.modes[0x54] = {132, 43};
    EXPECT_EQ(0, bios_set_mode(0x54));
    EXPECT_EQ(1, restore_needed);

    bios.report_bit7 = true;  // still counts as taken
    EXPECT_EQ(0, bios_set_mode(0x03));

    // Refused, the BIOS stays where it was: nothing more is done.
    bios.report_bit7 = false;
    size_t sets = bios.mode_sets().size();
    EXPECT_EQ(-1, bios_set_mode(0x66));
    EXPECT_EQ(sets + 1, bios.mode_sets().size());

    // Refused into a third mode: the original mode is set again.
    bios.refused_mode_goes_to = 0x13;
    EXPECT_EQ(-1, bios_set_mode(0x66));
    ASSERT_EQ(sets + 3, bios.mode_sets().size());
    EXPECT_EQ(0x0003, bios.mode_sets().back().in.ax);
    EXPECT_EQ(3, bios.mode);

    vga_probe();  // the card's text test needs to know the adapter
    video_mode_entry e = {0x154, 0, 0, 0};
    EXPECT_EQ(0, bios_card_set_mode(&e));
    EXPECT_EQ(0x54, bios.mode);
}

// An unlisted number reaches the BIOS card as an entry without size: what it sets must
// pass the scan's text test (without EGA registers: be a CGA or MDA text mode), or the
// starting mode comes back and the number is refused.
struct UnlistedCase {
    Adapter adapter;
    uint8_t number;  // the BIOS mode number
    FakeBiosMode mode;
    int result;
    uint8_t mode_after;
};

class BiosCardUnlisted : public VideoTest, public ::testing::WithParamInterface<UnlistedCase> {};

TEST_P(BiosCardUnlisted, SetsOnlyTextModes) {
    const UnlistedCase& c = GetParam();
    bios.adapter = c.adapter;
    vga_probe();
    si().orig_video_mode = 3;
    bios.modes[c.number] = c.mode;
    video_mode_entry e = {uint16_t(0x100 + c.number), 0, 0, 0};
    EXPECT_EQ(c.result, bios_card_set_mode(&e));
    EXPECT_EQ(c.mode_after, bios.mode);
    std::vector<BiosCall> sets = bios.mode_sets();
    ASSERT_EQ(c.result ? 2u : 1u, sets.size());
    EXPECT_EQ(c.number, sets[0].in.al);
    EXPECT_EQ(c.mode_after, sets.back().in.al);
    EXPECT_EQ(1, restore_needed);
    // The test leaves the palette alone and the display on.
    for (uint8_t i = 0; i < 0x10; ++i) EXPECT_EQ(i, bios.attr[i]) << int(i);
    EXPECT_TRUE(bios.attr_index & 0x20);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, BiosCardUnlisted,
    ::testing::Values(UnlistedCase{Adapter::Vga, 0x13, {40, 25, 8, true}, -1, 3},  // graphics
                      UnlistedCase{Adapter::Ega, 0x13, {40, 25, 8, true}, -1, 3},
                      // The cursor not at the top left:
                      UnlistedCase{Adapter::Vga, 0x13, {80, 30, 16, false, 7}, -1, 3},
                      UnlistedCase{Adapter::Vga, 0x13, {132, 43}, 0, 0x13},  // text
                      // Without EGA registers there is no test: only the CGA and MDA text
                      // modes 0-3 and 7 are kept, whatever the BIOS reports.
                      UnlistedCase{Adapter::Cga, 0x13, {40, 25, 8, true}, -1, 3},
                      UnlistedCase{Adapter::Cga, 0x04, {40, 25, 8, true}, -1, 3},
                      UnlistedCase{Adapter::Cga, 0x06, {80, 25, 8}, -1, 3},
                      UnlistedCase{Adapter::Cga, 0x01, {40, 25, 8}, 0, 1},
                      UnlistedCase{Adapter::Cga, 0x07, {80, 25, 14}, 0, 7}));

TEST_F(Card, BiosScanKeepsRealTextModesAndReturnsToTheStartingMode) {
    vga_probe();
    si().orig_video_mode = 3;
    bios.modes[0x14] = {132, 25};
    bios.modes[0x20] = {40, 25, 16, true};       // graphics
    bios.modes[0x30] = {100, 37, 16, false, 5};  // cursor not at the top left
    bios.modes[0x7F] = {132, 60};
    bios.modes[0x80] = {132, 60};  // outside the scanned range
    ++setup_heap;
    char* start = setup_heap + 1;
    video_card& card = video_cards[VIDEO_CARD_BIOS];
    card.mode_count = bios_probe_modes();
    EXPECT_EQ(reinterpret_cast<video_mode_entry*>(start), card.modes);
    EXPECT_EQ("114:132x25 17F:132x60 ", ids_of(card));
    // Every number once, in order; a refusal after an accepted mode puts mode 3 back.
    std::vector<int> tried, restored_after;
    for (const BiosCall& c : bios.mode_sets()) {
        if (c.in.al >= 0x14)
            tried.push_back(c.in.al);
        else
            restored_after.push_back(tried.back());
    }
    ASSERT_EQ(108u, tried.size());
    for (int i = 0; i < 108; ++i) EXPECT_EQ(0x14 + i, tried[i]);
    EXPECT_EQ((std::vector<int>{0x15, 0x21, 0x31, 0x7F}), restored_after);
    EXPECT_EQ(0x03, bios.mode_sets().back().in.al);
    EXPECT_EQ(3, bios.mode);
    EXPECT_EQ(1, restore_needed);
}

TEST_F(Card, BiosScanOnAFullHeapStillReturnsToTheStartingMode) {
    vga_probe();
    si().orig_video_mode = 3;
    for (int m = 0x14; m < 0x80; ++m) bios.modes[uint8_t(m)] = {80, 25};
    set_heap_free(2 * 8 + 4);
    EXPECT_EQ(2, bios_probe_modes());
    std::vector<BiosCall> sets = bios.mode_sets();
    ASSERT_EQ(3u, sets.size());
    EXPECT_EQ(0x03, sets.back().in.al);
}

TEST_F(Card, BiosScanNeedsAnEgaOrVga) {
    bios.adapter = Adapter::Cga;
    vga_probe();
    EXPECT_EQ(0, bios_probe_modes());
    EXPECT_EQ(nullptr, video_cards[VIDEO_CARD_BIOS].modes);
    EXPECT_TRUE(bios.mode_sets().empty());
    EXPECT_EQ(0, restore_needed);
}

TEST_F(Card, ModeDefinedSearchesEveryCardUpToItsCount) {
    video_cards[VIDEO_CARD_VGA].mode_count = vga_probe();
    video_mode_entry vesa[] = {{0x308, 80, 60, 0}, {0x309, 1, 1, 0}};
    video_cards[VIDEO_CARD_VESA].modes = vesa;
    video_cards[VIDEO_CARD_VESA].mode_count = 1;
    EXPECT_EQ(1, video_mode_defined(0x0F07));
    EXPECT_EQ(1, video_mode_defined(0x308));
    EXPECT_EQ(0, video_mode_defined(0x309));
    EXPECT_EQ(0, video_mode_defined(0x0F04));
}

}  // namespace
}  // namespace boot::testing
