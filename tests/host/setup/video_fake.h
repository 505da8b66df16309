// A model of a PC's video BIOS, keyboard and clock services and of the VGA registers that
// the video code touches, for the host tests of the setup's video set-up. It answers as
// the fake BIOS's service, which keeps the teletype output itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/setup.h"
#include "boot/setup/video.h"
#include "tests/host/setup/fake_machine.h"

namespace boot::testing {

// One BIOS mode as the model knows it.
struct FakeBiosMode {
    uint16_t columns = 80;
    uint8_t rows = 25;
    uint8_t char_height = 16;
    bool graphics = false;   // bit 0 of the attribute and graphics mode registers
    uint8_t cursor_low = 0;  // CRTC 0x0F after the set
};

struct FakeVbeMode {
    uint16_t number;
    uint16_t attributes;
    uint16_t x, y;
    bool info_fails = false;
    bool set_fails = false;
};

enum class Adapter { Cga, Ega, Vga };

class FakeVideo {
  public:
    Adapter adapter = Adapter::Vga;
    uint16_t ega_bx = 0x0003;  // what the EGA information call returns in BX
    uint8_t mode = 3;          // current BIOS mode
    bool report_bit7 = false;  // the get-mode call returns the mode with bit 7 set
    uint8_t page = 0;
    uint8_t cursor_col = 0, cursor_row = 0;
    uint8_t cursor_start = 6, cursor_end = 7;
    std::map<uint8_t, FakeBiosMode> modes;  // modes that a set takes
    // A refused set leaves the BIOS in this mode (-1: in the mode it was in).
    int refused_mode_goes_to = -1;

    bool vbe_present = false;
    const char* vbe_signature = "VESA";
    uint16_t vbe_version = 0x0200;
    uint16_t vbe_list_segment = 0x7000, vbe_list_offset = 0x0100;
    std::vector<FakeVbeMode> vbe_modes;
    bool vbe_list_terminated = true;
    uint16_t vbe_set = 0xFFFF;  // last VBE mode set

    uint8_t misc_output = 0x67;  // bit 0: colour
    uint8_t crtc[0x19] = {};
    // The attribute controller: one port for index and data in turn; reading the input
    // status register makes the next write an index. A mode set leaves the port expecting
    // data, as some BIOSes do, with index 0x20 (display on) and a fresh palette.
    uint8_t attr[0x15] = {};
    uint8_t attr_index = 0x20;
    bool attr_expects_data = true;

    std::deque<int> keys;  // characters waiting, in order
    // Each string is typed once a wait for a key has read the clock with nothing waiting.
    std::deque<std::string> answers;
    bool clock_runs = true;
    uint8_t seconds = 0;

    std::vector<BiosCall> calls;  // every call but teletype output
    std::string& screen = fake_bios().screen;

    FakeVideo();
    ~FakeVideo();
    void handle(uint8_t int_no, const bios_regs& in, bios_regs& out);
    // Calls of int 0x10 with this AX (or AH alone when ah_only).
    std::vector<BiosCall> video_calls(uint16_t ax, bool ah_only = false) const;
    std::vector<BiosCall> mode_sets() const { return video_calls(0x0000, true); }
    void set_bda_for(uint8_t m);
    void reset_attr(bool graphics);  // as a mode set leaves the attribute controller

  private:
    uint8_t crtc_index = 0;
    uint8_t gfx_index = 0;
    void int10(const bios_regs& in, bios_regs& out);
};

// The far-memory fake's bytes at segment:offset.
uint8_t& far_byte(uint16_t segment, uint16_t offset);
uint16_t far_cell(uint16_t segment, uint16_t offset);
void set_far_cell(uint16_t segment, uint16_t offset, uint16_t cell);

// Resets all video state, the far memory, the ports and the setup heap before each test,
// and installs a FakeVideo as the BIOS.
class VideoTest : public ::testing::Test {
  protected:
    FakeVideo bios;
    static constexpr size_t kHeapSize = 0x4000;
    alignas(2) static inline char heap[kHeapSize];
    void SetUp() override;
    void TearDown() override;
    void set_heap_free(size_t bytes);
    screen_info& si() { return setup_boot_params.screen_info; }
};

}  // namespace boot::testing
