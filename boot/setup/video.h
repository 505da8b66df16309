// Text-mode video set-up of the 16-bit setup program: the three video cards (fixed VGA
// modes, VESA text modes, a scan of BIOS mode numbers), the matching of a mode number to
// one of their modes, the interactive menu and the description of the final text screen
// in screen_info.
//
// Only text modes are ever listed or set; the frame-buffer fields stay untouched here.
#pragma once

#include "boot/base.h"

namespace boot {

struct video_mode_entry {
    uint16_t id;  // 0x0F00-0x0F07 VGA, 0x100 + BIOS mode, 0x200 + VBE mode
    uint16_t columns;
    uint16_t rows;
    uint16_t depth;  // 0: text; every entry made here is text
};
BOOT_ASSERT_SIZE(video_mode_entry, 8);

struct video_card {
    const char* name;
    int (*set_mode)(video_mode_entry* entry);
    int (*probe)();
    video_mode_entry* modes;
    int mode_count;
    int scan_only;         // 1: probed only when the user asks for a scan
    uint16_t extra_first;  // ids this card accepts without listing them
    uint16_t extra_count;
};

enum { VIDEO_CARD_VGA, VIDEO_CARD_VESA, VIDEO_CARD_BIOS, VIDEO_CARD_COUNT };
extern video_card video_cards[VIDEO_CARD_COUNT];

// Mode numbers with a meaning of their own.
enum : uint16_t {
    MODE_DEFAULT_TEXT = 0xFFFF,
    MODE_SMALL_FONT = 0xFFFE,
    MODE_PROMPT = 0xFFFD,
    MODE_KEEP_CURRENT = 0x0F04,
    MODE_RECALC_FLAG = 0x8000,
};

// What "scan" gives under the menu's digit rule.
constexpr uint32_t VIDEO_ENTRY_SCAN = 0x1CCB7;

enum { ADAPTER_CGA_MDA = 0, ADAPTER_EGA = 1, ADAPTER_VGA = 2 };

// State shared by the cards and the selection; zero when the setup starts.
extern int adapter_class;
extern int forced_columns;  // size of the mode a card set, 0: take the BIOS's figure
extern int forced_rows;
extern int restore_needed;  // a card issued a BIOS mode set, which cleared the screen

// The VBE's controller and mode information blocks (VBE standard layouts).
extern uint8_t vesa_controller_info[256];
extern uint8_t vesa_mode_info[256];

// Fields of the BIOS data area (segment 0) that describe the text screen.
enum : uint16_t {
    BDA_COLUMNS = 0x44A,      // word
    BDA_LAST_ROW = 0x484,     // byte: rows - 1
    BDA_CHAR_HEIGHT = 0x485,  // scan lines per character
};
uint16_t bda_word(uint16_t offset);
uint16_t far_word(uint16_t offset);  // at FS:offset
uint8_t bda_byte(uint16_t offset);

// VGA card.
int vga_probe();
int vga_set_mode(video_mode_entry* entry);
void vga_font_8();
void vga_font_14();
uint16_t vga_crtc_port();
void vga_fit_display_end();
// Indexed VGA registers: index port, data port at index port + 1.
uint8_t vga_reg_read(uint16_t port, uint8_t index);
void vga_reg_write(uint16_t port, uint8_t index, uint8_t value);

// VESA card.
int vesa_probe();
int vesa_set_mode(video_mode_entry* entry);

// BIOS card.
int bios_set_mode(uint8_t mode);
int bios_card_set_mode(video_mode_entry* entry);
int bios_probe_modes();

// Lists on the setup heap: a list begins at the even-aligned heap pointer, and an entry is
// appended only while at least 8 bytes are free.
video_mode_entry* video_list_begin();
bool video_heap_full();
void video_list_append(uint16_t id, uint16_t columns, uint16_t rows);
int video_mode_defined(uint16_t id);

// Selection and menu.
struct saved_screen_info {
    int columns;
    int rows;
    int cursor_column;
    int cursor_row;
    uint16_t* cells;  // on the setup heap; null when nothing was saved
};
extern saved_screen_info saved_screen;
extern uint16_t text_segment;
extern uint8_t class_probed[2];

void video_setup_menu();
void video_store_mode_info();
void store_cursor_position();
void video_probe_cards(int cls);
int video_set_mode(uint16_t number);
void video_save_screen();
void video_restore_screen();
uint16_t video_mode_menu();
void video_list_modes();
uint32_t video_read_entry();

}  // namespace boot
