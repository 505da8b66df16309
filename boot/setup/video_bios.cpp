// The BIOS card: plain BIOS mode numbers, and the scan that tries 0x14-0x7F on an EGA or
// VGA and keeps those that really give a text mode.
#include "boot/io.h"
#include "boot/setup/video.h"
#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/setup.h"

namespace boot {

int bios_set_mode(uint8_t mode) {
    bios_regs& r = bios_regs_fresh();
    r.al = mode;  // AH = 0: set mode
    bios_call(0x10, &r, nullptr);
    r.ah = 0x0F;
    bios_call(0x10, &r, &r);
    uint8_t now = r.al & 0x7F;  // bit 7 only tells that the screen was not cleared
    restore_needed = 1;
    if (now == mode) return 0;

    // The BIOS refused: leave the screen in the mode the set-up began with.
    uint8_t orig = setup_boot_params.screen_info.orig_video_mode;
    if (now != orig) {
        r.ax = orig;
        bios_call(0x10, &r, nullptr);
    }
    return -1;
}

int bios_card_set_mode(video_mode_entry* entry) { return bios_set_mode(uint8_t(entry->id)); }

int bios_probe_modes() {
    uint8_t saved_mode = setup_boot_params.screen_info.orig_video_mode;
    // Trying modes on anything older than an EGA could leave it in a state it cannot
    // leave again; and the text test below needs EGA registers.
    if (adapter_class != ADAPTER_EGA && adapter_class != ADAPTER_VGA) return 0;

    uint16_t crtc = vga_crtc_port();
    video_cards[VIDEO_CARD_BIOS].modes = video_list_begin();
    int count = 0;
    for (uint8_t mode = 0x14; mode < 0x80; ++mode) {
        if (video_heap_full()) break;
        if (video_mode_defined(0x100 + mode)) continue;
        if (bios_set_mode(mode)) continue;

        // Graphics modes set bit 0 of the attribute mode control and of the graphics
        // controller's miscellaneous register.
        io::outb(0x10, 0x3C0);
        uint8_t attr_mode = io::inb(0x3C1);
        io::outb(0x06, 0x3CE);
        uint8_t gfx_misc = io::inb(0x3CF);
        if ((attr_mode | gfx_misc) & 1) continue;
        // A fresh text mode has its cursor at the top left.
        if (vga_reg_read(crtc, 0x0F) != 0) continue;

        video_list_append(0x100 + mode, bda_word(BDA_COLUMNS), bda_byte(BDA_LAST_ROW) + 1);
        ++count;
    }
    bios_set_mode(saved_mode);
    return count;
}

}  // namespace boot
