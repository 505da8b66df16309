// Matching a video mode number to a card's mode, the description of the current text
// screen in screen_info, and the copy of the screen kept across a mode change.
#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/far.h"
#include "boot/setup/setup.h"
#include "boot/setup/video.h"
#include "boot/string.h"

namespace boot {

video_card video_cards[VIDEO_CARD_COUNT] = {
    {"VGA", vga_set_mode, vga_probe, nullptr, 0, 0, 0, 0},
    {"VESA", vesa_set_mode, vesa_probe, nullptr, 0, 0, 0x200, 0x200},
    {"BIOS", bios_card_set_mode, bios_probe_modes, nullptr, 0, 1, 0x100, 0x80},
};

int adapter_class;
int forced_columns;
int forced_rows;
int restore_needed;

saved_screen_info saved_screen;
uint16_t text_segment;
uint8_t class_probed[2];

video_mode_entry* video_list_begin() {
    setup_heap = reinterpret_cast<char*>((uintptr_t(setup_heap) + 1) & ~uintptr_t(1));
    return reinterpret_cast<video_mode_entry*>(setup_heap);
}

bool video_heap_full() { return setup_heap_end - setup_heap < int(sizeof(video_mode_entry)); }

void video_list_append(uint16_t id, uint16_t columns, uint16_t rows) {
    video_mode_entry* e = video_list_begin();
    *e = {id, columns, rows, 0};
    setup_heap += sizeof *e;
}

int video_mode_defined(uint16_t id) {
    for (const video_card& card : video_cards)
        for (int i = 0; i < card.mode_count; ++i)
            if (card.modes[i].id == id) return 1;
    return 0;
}

void store_cursor_position() {
    screen_info& si = setup_boot_params.screen_info;
    const bios_regs& r = bios_ax(0x10, 0x0300);  // page 0 (BH = 0)
    si.orig_x = r.dl;
    si.orig_y = r.dh;
    // Hidden: the "cursor off" bit, or a start line below the end line.
    if ((r.ch & 0x20) || (r.ch & 0x1F) > (r.cl & 0x1F)) si.flags |= 1;
}

void video_store_mode_info() {
    screen_info& si = setup_boot_params.screen_info;
    store_cursor_position();

    const bios_regs& r = bios_ax(0x10, 0x0F00);
    si.orig_video_mode = r.al & 0x7F;
    si.orig_video_page = r.bh;
    text_segment = si.orig_video_mode == 7 ? 0xB000 : 0xB800;
    si.orig_video_points = bda_word(BDA_CHAR_HEIGHT);

    int columns = forced_columns ? forced_columns : bda_word(BDA_COLUMNS);
    // Adapters before the EGA keep no row count in the BIOS data area.
    int rows = forced_rows                        ? forced_rows
               : adapter_class == ADAPTER_CGA_MDA ? 25
                                                  : bda_byte(BDA_LAST_ROW) + 1;
    si.orig_video_cols = uint8_t(columns);
    si.orig_video_lines = uint8_t(rows);
}

void video_save_screen() {
    const screen_info& si = setup_boot_params.screen_info;
    saved_screen.columns = si.orig_video_cols;
    saved_screen.rows = si.orig_video_lines;
    saved_screen.cursor_column = si.orig_x;
    saved_screen.cursor_row = si.orig_y;

    // Leaves room for the stack above the heap; the heap is far below 64 KiB, so a copy
    // that fits also fits a 16-bit count.
    int size = 2 * saved_screen.columns * saved_screen.rows;
    if (setup_heap_end - setup_heap < size + 512) return;
    uint16_t* cells = reinterpret_cast<uint16_t*>(video_list_begin());
    saved_screen.cells = cells;
    setup_heap += size;
    far::set_fs(text_segment);
    copy_from_fs(cells, 0, size_type(size));
}

void video_restore_screen() {
    const uint16_t* cells = saved_screen.cells;
    if (!cells) return;
    const screen_info& si = setup_boot_params.screen_info;
    int xs = si.orig_video_cols;
    int ys = si.orig_video_lines;

    // Row by row: the saved cells that still fit, blanks on attribute 7 for the rest.
    far::set_fs(text_segment);
    uint16_t dst = 0;
    for (int y = 0; y < ys; ++y) {
        for (int x = 0; x < xs; ++x, dst += 2) {
            uint16_t cell = 0x0720;
            if (y < saved_screen.rows && x < saved_screen.columns)
                cell = cells[y * saved_screen.columns + x];
            far::wrfs8(uint8_t(cell), dst);
            far::wrfs8(uint8_t(cell >> 8), dst + 1);
        }
    }

    if (saved_screen.cursor_column >= xs) saved_screen.cursor_column = xs - 1;
    if (saved_screen.cursor_row >= ys) saved_screen.cursor_row = ys - 1;
    bios_regs& r = bios_regs_fresh();
    r.ah = 0x02;  // page 0 (BH = 0)
    r.dh = uint8_t(saved_screen.cursor_row);
    r.dl = uint8_t(saved_screen.cursor_column);
    bios_call(0x10, &r, nullptr);
    store_cursor_position();
}

void video_probe_cards(int cls) {
    if (class_probed[cls]) return;
    class_probed[cls] = 1;
    for (video_card& card : video_cards)
        if (card.scan_only == cls) card.mode_count = card.probe();
}

int video_set_mode(uint16_t number) {
    if (number == MODE_KEEP_CURRENT) return 0;
    if (number == MODE_DEFAULT_TEXT)
        number = 0x0F00;
    else if (number == MODE_SMALL_FONT)
        number = 0x0F01;
    uint16_t key = number & ~MODE_RECALC_FLAG;

    int result;
    // A number names a listed mode by its menu position, its id or its size.
    uint16_t position = 0;
    for (video_card& card : video_cards) {
        for (int i = 0; i < card.mode_count; ++i) {
            video_mode_entry* e = &card.modes[i];
            bool numbered = e->columns || e->rows;
            if ((numbered && position == key) || e->id == key ||
                (e->rows << 8) + e->columns == key) {
                result = card.set_mode(e);
                goto done;
            }
            position += numbered;
        }
    }
    // Otherwise by an id in a card's unlisted range.
    for (video_card& card : video_cards) {
        if (key >= card.extra_first && key < card.extra_first + card.extra_count) {
            video_mode_entry unlisted = {key, 0, 0, 0};
            result = card.set_mode(&unlisted);
            goto done;
        }
    }
    return -1;

done:
    if (result) return result;
    if (number & MODE_RECALC_FLAG) vga_fit_display_end();
    return 0;
}

}  // namespace boot
