// The VGA card: CGA/MDA, EGA and VGA adapters with their fixed text modes, set by BIOS
// calls plus direct programming of fonts and vertical timing.
#include "boot/far.h"
#include "boot/io.h"
#include "boot/setup/video.h"
#include "boot/setup/video_platform.h"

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

// Vertical timing of 480 scan lines, as (register, value) pairs in programming order;
// the first write also lifts the protection of registers 0-7.
const uint8_t crtc_480_lines[] = {
    CRTC_RETRACE_END, 0x0C, 0x06, 0x0B, CRTC_OVERFLOW, 0x3E, 0x10, 0xEA,
    CRTC_DISPLAY_END, 0xDF, 0x15, 0xE7, 0x16,          0x04,
};

// Bits 8 and 9 of the last display line, where the overflow register keeps them.
uint8_t overflow_bits(uint16_t last_line) {
    return ((last_line >> 7) & 0x02) | ((last_line >> 3) & 0x40);
}

void vga_480_lines() {
    uint16_t port = vga_crtc_port();
    for (uint8_t i = 0; i < sizeof crtc_480_lines; i += 2)
        vga_reg_write(port, crtc_480_lines[i], crtc_480_lines[i + 1]);
    // Keep the colour/mono, clock-select-low and RAM bits; 480-line sync polarity.
    io::outb((io::inb(VGA_MISC_READ) & 0x0D) | 0xE2, VGA_MISC_WRITE);
}

void vga_display_end(uint16_t lines) {
    uint16_t n = lines - 1;
    uint16_t port = vga_crtc_port();
    vga_reg_write(port, CRTC_OVERFLOW, 0x3C | overflow_bits(n));
    vga_reg_write(port, CRTC_DISPLAY_END, uint8_t(n));
}

void vga_font(uint16_t load, bool alt_print_screen, uint16_t cursor_shape) {
    bios_regs r;
    bios_regs_init(&r);
    r.ax = load;  // into font block 0 (BL = 0)
    bios_call(0x10, &r, nullptr);
    if (alt_print_screen) {
        r.ax = 0x1200;
        r.bl = 0x20;
        bios_call(0x10, &r, nullptr);
    }
    r.ax = 0x1201;  // cursor emulation off
    r.bl = 0x34;
    bios_call(0x10, &r, nullptr);
    r.ax = 0x0100;
    r.cx = cursor_shape;
    bios_call(0x10, &r, nullptr);
}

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

void vga_font_8() { vga_font(0x1112, true, 0x0607); }
void vga_font_14() { vga_font(0x1111, false, 0x0B0C); }

int vga_probe() {
    bios_regs r;
    bios_regs_init(&r);
    r.ax = 0x1200;  // EGA information
    r.bl = 0x10;
    bios_call(0x10, &r, &r);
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
    bios_regs r;
    bios_regs_init(&r);
    r.ah = 0x0F;
    bios_call(0x10, &r, &r);
    r.ax = r.al == 7 ? 7 : 3;  // AH = 0: set the monochrome or the colour base mode
    bios_call(0x10, &r, nullptr);

    restore_needed = 1;
    forced_columns = entry->columns;
    forced_rows = entry->rows;

    switch (entry->id) {
    case 0x0F01:
        vga_font_8();
        break;
    case 0x0F02:
        r.ax = 0x1201;  // 350 scan lines, taking effect with the next mode set
        r.bl = 0x30;
        bios_call(0x10, &r, nullptr);
        r.ax = 0x0003;
        bios_call(0x10, &r, nullptr);
        vga_font_8();
        break;
    case 0x0F03:
        vga_font_14();
        break;
    case 0x0F05:
        vga_480_lines();
        vga_display_end(480);
        break;
    case 0x0F06:
        vga_480_lines();
        vga_font_14();
        vga_display_end(476);
        break;
    case 0x0F07:
        vga_480_lines();
        vga_font_8();
        vga_display_end(480);
        break;
    }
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
