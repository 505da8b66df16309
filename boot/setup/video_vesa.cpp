// The VESA card: the text modes that a VESA BIOS Extension (VBE 1.2 or later) reports.
#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/far.h"
#include "boot/setup/setup.h"
#include "boot/setup/video.h"
#include "boot/string.h"

namespace boot {

uint8_t vesa_controller_info[256];
uint8_t vesa_mode_info[256];

namespace {

// Offsets in the VBE controller and mode information blocks.
constexpr uint16_t VBE_VERSION = 4;
constexpr uint16_t VBE_MODE_LIST_OFF = 14;
constexpr uint16_t VBE_MODE_LIST_SEG = 16;
constexpr uint16_t VBE_MODE_ATTRIBUTES = 0;
constexpr uint16_t VBE_X_RESOLUTION = 0x12;
constexpr uint16_t VBE_Y_RESOLUTION = 0x14;

// Supported by the hardware, BIOS text output, and not a graphics mode.
constexpr uint16_t VBE_ATTR_MASK = 0x15;
constexpr uint16_t VBE_ATTR_TEXT = 0x05;

constexpr uint16_t VBE_OK = 0x004F;

uint16_t word_at(const uint8_t* block, uint16_t offset) {
    return uint16_t(block[offset] | (block[offset + 1] << 8));
}

// Reads the mode information block of one VBE mode; true for a supported text mode.
bool vesa_text_mode_info(uint16_t vbe_mode) {
    memset(vesa_mode_info, 0, sizeof vesa_mode_info);
    bios_regs& r = bios_regs_fresh();
    r.ax = 0x4F01;
    r.cx = vbe_mode;
    r.di = near_offset(vesa_mode_info);
    bios_call(0x10, &r, &r);
    return r.ax == VBE_OK &&
           (word_at(vesa_mode_info, VBE_MODE_ATTRIBUTES) & VBE_ATTR_MASK) == VBE_ATTR_TEXT;
}

}  // namespace

int vesa_probe() {
    video_mode_entry* list = video_list_begin();
    video_cards[VIDEO_CARD_VESA].modes = list;

    bios_regs& r = bios_regs_fresh();
    r.ax = 0x4F00;
    r.di = near_offset(vesa_controller_info);
    bios_call(0x10, &r, &r);
    if (r.ax != VBE_OK || memcmp(vesa_controller_info, "VESA", 4) != 0 ||
        word_at(vesa_controller_info, VBE_VERSION) < 0x0102)
        return 0;

    far::set_fs(word_at(vesa_controller_info, VBE_MODE_LIST_SEG));
    int count = 0;
    // A list without its end marker ends with its segment: the offset never wraps. FS
    // survives the BIOS calls in the loop.
    for (uint32_t off = word_at(vesa_controller_info, VBE_MODE_LIST_OFF); off < 0xFFFF; off += 2) {
        uint16_t vbe_mode = far_word(uint16_t(off));
        if (vbe_mode == 0xFFFF || video_heap_full()) break;
        if (vbe_mode & 0xFE00) continue;  // only the VBE numbers 0x000-0x1FF
        if (!vesa_text_mode_info(vbe_mode)) continue;
        video_list_append(0x200 + vbe_mode, word_at(vesa_mode_info, VBE_X_RESOLUTION),
                          word_at(vesa_mode_info, VBE_Y_RESOLUTION));
        ++count;
    }
    return count;
}

int vesa_set_mode(video_mode_entry* entry) {
    uint16_t vbe_mode = entry->id - 0x200;
    if (!vesa_text_mode_info(vbe_mode)) return -1;

    if (bios_ax(0x10, 0x4F02, vbe_mode).ax != VBE_OK) return -1;

    forced_columns = entry->columns;
    forced_rows = entry->rows;
    restore_needed = 1;
    return 0;
}

}  // namespace boot
