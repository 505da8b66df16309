// The VGA card: CGA/MDA, EGA and VGA adapters with their fixed text modes, set by BIOS
// calls plus direct programming of fonts and vertical timing.
#include "boot/io.h"
#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/far.h"
#include "boot/setup/setup.h"
#include "boot/setup/video.h"

namespace boot {

namespace {

// The CGA/MDA class lists the first EGA entry alone.
video_mode_entry ega_modes[] = {
    {0x0F00, 80, 25, 0},
    {0x0F01, 80, 43, 0},
};
video_mode_entry vga_modes[] = {
    {0x0F00, 80, 25, 0}, {0x0F01, 80, 50, 0}, {0x0F02, 80, 43, 0}, {0x0F03, 80, 28, 0},
    {0x0F05, 80, 30, 0}, {0x0F06, 80, 34, 0}, {0x0F07, 80, 60, 0},
};

struct adapter_lists {
    const char* name;
    video_mode_entry* modes;
    uint8_t count;
};
const adapter_lists adapter_table[] = {
    {"CGA/MDA/HGC", ega_modes, 1},
    {"EGA", ega_modes, 2},
    {"VGA", vga_modes, 7},
};

constexpr uint16_t VGA_MISC_READ = 0x3CC;
constexpr uint16_t VGA_MISC_WRITE = 0x3C2;

enum : uint8_t {
    CRTC_OVERFLOW = 0x07,
    CRTC_RETRACE_END = 0x11,
    CRTC_DISPLAY_END = 0x12,
};

// Vertical timing of 480 scan lines, as CRTC words (value << 8 | register) in
// programming order; the first write also lifts the protection of registers 0-7.
const uint16_t crtc_480_lines[] = {0x0C11, 0x0B06, 0x3E07, 0xEA10, 0xDF12, 0xE715, 0x0416};

// Bits 8 and 9 of the last display line, where the overflow register keeps them.
uint8_t overflow_bits(uint16_t last_line) {
    return ((last_line >> 7) & 0x02) | ((last_line >> 3) & 0x40);
}

void vga_480_lines() {
    uint16_t port = vga_crtc_port();
    for (uint16_t word : crtc_480_lines) io::outw(word, port);
    // Keep the colour/mono, clock-select-low and RAM bits; 480-line sync polarity.
    io::outb((io::inb(VGA_MISC_READ) & 0x0D) | 0xE2, VGA_MISC_WRITE);
}

void vga_display_end(uint16_t lines) {
    uint16_t n = lines - 1;
    uint16_t port = vga_crtc_port();
    vga_reg_write(port, CRTC_OVERFLOW, 0x3C | overflow_bits(n));
    vga_reg_write(port, CRTC_DISPLAY_END, uint8_t(n));
}

// A run of int 0x10 calls on one register block: AX and then BX, or CX for the cursor
// shape call (AH = 1), per step; nothing is read back.
void vga_bios_steps(const uint16_t* steps, uint8_t count) {
    bios_regs& r = bios_regs_fresh();
    for (; count; --count, steps += 2) {
        r.ax = steps[0];
        if (r.ah == 0x01)
            r.cx = steps[1];
        else
            r.bx = steps[1];
        bios_call(0x10, &r, nullptr);
    }
}

// Load the ROM font into block 0, (8-line only) the alternate print-screen routine,
// cursor emulation off, the cursor on the font's last two lines.
const uint16_t font_8_steps[] = {0x1112, 0, 0x1200, 0x20, 0x1201, 0x34, 0x0100, 0x0607};
const uint16_t font_14_steps[] = {0x1111, 0, 0x1201, 0x34, 0x0100, 0x0B0C};
// 350 scan lines, which take effect with the mode set that follows.
const uint16_t lines_350_steps[] = {0x1201, 0x30, 0x0003, 0x30};

// What each id does after the base mode: bit 0 350 lines, bit 1 480-line timing, bit 2
// the 8-line font, bit 3 the 14-line font, bit 4 the display end for 480 lines, bit 5
// for 476 lines.
enum : uint8_t { S350 = 1, S480 = 2, F8 = 4, F14 = 8, END480 = 16, END476 = 32 };
const uint8_t vga_mode_steps[8] = {
    0, F8, S350 | F8, F14, 0, S480 | END480, S480 | F14 | END476, S480 | F8 | END480,
};

}  // namespace

uint8_t bda_byte(uint16_t offset) {
    far::set_fs(0);
    return far::rdfs8(offset);
}

uint16_t far_word(uint16_t offset) {
    return uint16_t(far::rdfs8(offset) | (far::rdfs8(offset + 1) << 8));
}

uint16_t bda_word(uint16_t offset) {
    far::set_fs(0);
    return far_word(offset);
}

uint8_t vga_reg_read(uint16_t port, uint8_t index) {
    io::outb(index, port);
    return io::inb(port + 1);
}

void vga_reg_write(uint16_t port, uint8_t index, uint8_t value) {
    io::outw(uint16_t(index | (value << 8)), port);
}

uint16_t vga_crtc_port() { return (io::inb(VGA_MISC_READ) & 1) ? 0x3D4 : 0x3B4; }

void vga_font_8() { vga_bios_steps(font_8_steps, 4); }
void vga_font_14() { vga_bios_steps(font_14_steps, 3); }

int vga_probe() {
    bios_regs& r = bios_ax(0x10, 0x1200, 0x10);  // EGA information
    setup_boot_params.screen_info.orig_video_ega_bx = r.bx;

    int cls = ADAPTER_CGA_MDA;
    if (r.bl != 0x10) {
        r.ax = 0x1A00;  // display combination, which only a VGA BIOS knows
        bios_call(0x10, &r, &r);
        cls = ADAPTER_EGA;
        if (r.al == 0x1A) {
            cls = ADAPTER_VGA;
            setup_boot_params.screen_info.orig_video_isVGA = 1;
        }
    }
    adapter_class = cls;
    const adapter_lists& a = adapter_table[cls];
    video_card& card = video_cards[VIDEO_CARD_VGA];
    card.name = a.name;
    card.modes = a.modes;
    return a.count;
}

int vga_set_mode(video_mode_entry* entry) {
    bios_regs& r = bios_ax(0x10, 0x0F00);
    r.ax = r.al == 7 ? 7 : 3;  // AH = 0: set the monochrome or the colour base mode
    bios_call(0x10, &r, nullptr);

    restore_needed = 1;
    forced_columns = entry->columns;
    forced_rows = entry->rows;

    uint16_t index = entry->id - 0x0F00;
    uint8_t steps = index < 8 ? vga_mode_steps[index] : 0;
    if (steps & S350) vga_bios_steps(lines_350_steps, 2);
    if (steps & S480) vga_480_lines();
    if (steps & F8) vga_font_8();
    if (steps & F14) vga_font_14();
    if (steps & (END480 | END476)) vga_display_end(steps & END476 ? 476 : 480);
    return 0;
}

void vga_fit_display_end() {
    uint8_t height = bda_byte(BDA_CHAR_HEIGHT);
    int rows = forced_rows ? forced_rows : bda_byte(BDA_LAST_ROW) + 1;
    uint16_t n = uint16_t(height * rows - 1);

    uint16_t port = vga_crtc_port();
    vga_reg_write(port, CRTC_RETRACE_END, vga_reg_read(port, CRTC_RETRACE_END) & 0x7F);
    vga_reg_write(port, CRTC_DISPLAY_END, uint8_t(n));
    vga_reg_write(port, CRTC_OVERFLOW,
                  (vga_reg_read(port, CRTC_OVERFLOW) & 0xBD) | overflow_bits(n));
}

}  // namespace boot
