// The video set-up that the main sequence runs once, and its interactive menu.
#include "boot/setup/bios.h"
#include "boot/setup/console.h"
#include "boot/setup/setup.h"
#include "boot/setup/video.h"

namespace boot {

// The key shown advances only for entries with a size, which is how video_set_mode counts
// positions; the two must stay in step or a typed key picks another mode.
void video_list_modes() {
    int total = 0;
    for (const video_card& card : video_cards) total += card.mode_count;
    int per_line = total >= 20 ? 3 : 1;

    for (int i = 0; i < per_line; ++i) setup_puts("Mode: Resolution:  Type: ");
    setup_putchar('\n');

    char key = '0';
    int column = 0;
    for (const video_card& card : video_cards) {
        for (int i = 0; i < card.mode_count; ++i) {
            const video_mode_entry& e = card.modes[i];
            if (!e.columns || !e.rows) continue;
            // The row count is made a string first so that the padding follows it and the x stays
            // against the digits.
            char rows[8];
            sprintf(rows, "%d", e.rows);
            setup_printf("%c %03X %4dx%-7s %-6s", key, e.id, e.columns, rows, card.name);
            if (++column == per_line) {
                setup_putchar('\n');
                column = 0;
            }
            // 0-9, a-z, then blanks: a single key typed gives the entry's position.
            key = key == '9' ? 'a' : key == 'z' || key == ' ' ? ' ' : char(key + 1);
        }
    }
    if (column) setup_putchar('\n');
}

uint32_t video_read_entry() {
    char entry[4];
    int count = 0;
    for (;;) {
        int c = kbd_getchar();
        if (c == '\r') break;
        int lower = c | 0x20;
        if (c == '\b') {
            if (count > 0) {
                setup_puts("\b \b");
                --count;
            }
        } else if ((c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z')) {
            // Further characters are dropped without an echo, so the screen shows just what is
            // kept.
            if (count < 4) {
                entry[count++] = char(c);
                setup_putchar(c);
            }
        }
    }
    setup_putchar('\n');
    if (!count) return MODE_KEEP_CURRENT;

    // Letters count on from 10, so that "scan" and the key characters of the list both
    // come out as numbers.
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        int c = entry[i] | 0x20;
        // Letters past f carry into the next digit: "g" gives 16, the seventeenth position, and
        // "scan" gives 0x1CCB7, which needs more than 16 bits.
        value = value * 16 + (c > '9' ? c - 0x57 : c - '0');
    }
    return value;
}

uint16_t video_mode_menu() {
    setup_puts("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
    kbd_flush();
    for (;;) {
        int key = kbd_getchar_timeout();
        if (key == 0 || key == ' ') return MODE_KEEP_CURRENT;
        if (key == '\r') break;
        setup_putchar('\a');
    }
    for (;;) {
        video_list_modes();
        setup_puts("Enter a video mode or \"scan\" to scan for additional modes: ");
        uint32_t value = video_read_entry();
        // Compare before narrowing, since the cast would cut the scan value to 16 bits.
        if (value != VIDEO_ENTRY_SCAN) return uint16_t(value);
        // The scan runs once; entering "scan" again just shows the list anew.
        video_probe_cards(1);
    }
}

void video_setup_menu() {
    boot_setup_header& hdr = setup_boot_params.hdr;
    uint16_t number = hdr.vid_mode;

    // The saved screen and the probed mode lists both take their space from this heap, so it is
    // set first.
    setup_heap = setup_image_end();
    video_store_mode_info();
    // Needs the size, cursor and text segment stored just above, and must come before a scan
    // changes modes.
    video_save_screen();
    video_probe_cards(0);

    for (;;) {
        if (number == MODE_PROMPT) number = video_mode_menu();
        if (video_set_mode(number) == 0) break;
        setup_printf("Undefined video mode number: %x\n", number);
        number = MODE_PROMPT;
    }
    hdr.vid_mode = number;

    // The restore clips to the new screen size, so that is read first. A scan also sets
    // restore_needed, even if the current mode is then kept.
    video_store_mode_info();
    if (restore_needed) video_restore_screen();
}

}  // namespace boot
