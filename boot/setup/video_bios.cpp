// The BIOS card: plain BIOS mode numbers, and the scan that tries 0x14-0x7F on an EGA or
// VGA and keeps those that really give a text mode.
#include "boot/io.h"
#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/setup.h"
#include "boot/setup/video.h"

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

namespace {

// Whether the mode just set is a text mode. Graphics modes set bit 0 of the attribute
// mode control and of the graphics controller's miscellaneous register; a fresh text mode
// has its cursor at the top left. Needs the registers of an EGA or VGA.
bool bios_mode_is_text(uint16_t crtc) {
    // A BIOS may leave the attribute port expecting data: reading the input status
    // register makes the next write an index, so no palette entry is overwritten. The
    // index keeps bit 5 set, which keeps the display on in a mode that stays.
    io::inb(uint16_t(crtc + 6));
    io::outb(0x30, 0x3C0);
    uint8_t attr_mode = io::inb(0x3C1);
    io::outb(0x06, 0x3CE);
    uint8_t gfx_misc = io::inb(0x3CF);
    return !((attr_mode | gfx_misc) & 1) && vga_reg_read(crtc, 0x0F) == 0;
}

bool adapter_has_ega_registers() {
    return adapter_class == ADAPTER_EGA || adapter_class == ADAPTER_VGA;
}

}  // namespace

int bios_card_set_mode(video_mode_entry* entry) {
    uint8_t mode = uint8_t(entry->id);
    if (bios_set_mode(mode)) return -1;
    // A number outside the scan's list may name a graphics mode: only text modes are set,
    // so put back the mode the set-up began with and refuse it. Without EGA registers
    // there is no text test, but a CGA or MDA BIOS has no text modes beside 0-3 and 7.
    bool text =
        adapter_has_ega_registers() ? bios_mode_is_text(vga_crtc_port()) : mode <= 3 || mode == 7;
    if (!text) {
        bios_set_mode(setup_boot_params.screen_info.orig_video_mode);
        return -1;
    }
    return 0;
}

int bios_probe_modes() {
    uint8_t saved_mode = setup_boot_params.screen_info.orig_video_mode;
    // Trying modes on anything older than an EGA could leave it in a state it cannot
    // leave again; and the text test needs EGA registers.
    if (!adapter_has_ega_registers()) return 0;

    uint16_t crtc = vga_crtc_port();
    video_cards[VIDEO_CARD_BIOS].modes = video_list_begin();
    int count = 0;
    for (uint8_t mode = 0x14; mode < 0x80; ++mode) {
        if (video_heap_full()) break;
        if (video_mode_defined(0x100 + mode)) continue;
        if (bios_set_mode(mode) || !bios_mode_is_text(crtc)) continue;
        video_list_append(0x100 + mode, bda_word(BDA_COLUMNS), bda_byte(BDA_LAST_ROW) + 1);
        ++count;
    }
    bios_set_mode(saved_mode);
    return count;
}

}  // namespace boot
