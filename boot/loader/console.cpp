// The loader console: every string goes to the early serial port first, then to the VGA
// text screen that the block's screen_info describes. The cursor lives in the block
// (orig_x, orig_y), so it carries over between strings and is handed on to the kernel.
#include "boot/early_serial.h"
#include "boot/io.h"
#include "boot/loader/hw.h"
#include "boot/loader/loader.h"
#include "boot/string.h"

namespace boot {

uint64_t console_vram;
uint32_t console_crtc_port;
int32_t console_lines;
int32_t console_cols;

namespace {

constexpr uint8_t CRTC_CURSOR_HIGH = 0x0e;
constexpr uint8_t CRTC_CURSOR_LOW = 0x0f;

// Whether there is a text screen to draw on. Mode 0 with no rows and no columns is the
// block's way of saying there is none. A geometry that is only partly zero, or one whose
// cells would run past the video window, is treated the same way: drawing on it would
// scroll by a negative size or write outside the text memory.
bool screen_present() {
    if (console_lines <= 0 || console_cols <= 0) return false;
    if (console_vram < loader_hw::kVideoWindowStart || console_vram >= loader_hw::kVideoWindowEnd)
        return false;
    uint64_t bytes = 2 * uint64_t(console_lines) * uint64_t(console_cols);
    return bytes <= loader_hw::kVideoWindowEnd - console_vram;
}

void serial_putstr(const char* s) {
    if (early_serial_port == 0) return;
    for (; *s; ++s) {
        if (*s == '\n') serial_putchar('\r');
        serial_putchar(uint8_t(*s));
    }
}

void next_line(int32_t& y) {
    if (++y >= console_lines) {
        vga_scroll();
        --y;
    }
}

}  // namespace

void vga_scroll() {
    if (!screen_present()) return;
    uint8_t* vram = loader_hw::text_memory(console_vram);
    uint64_t row = 2 * uint64_t(console_cols);
    uint64_t last = row * uint64_t(console_lines - 1);
    memcpy(vram, vram + row, last);
    for (uint64_t i = last; i < last + row; i += 2) vram[i] = ' ';
}

void console_putstr(const char* s) {
    serial_putstr(s);
    if (!screen_present()) return;

    screen_info& si = loader_boot_params->screen_info;
    // A cursor left outside the screen by whoever filled the block starts at its edge.
    int32_t x = si.orig_x < console_cols ? si.orig_x : console_cols - 1;
    int32_t y = si.orig_y < console_lines ? si.orig_y : console_lines - 1;
    uint8_t* vram = loader_hw::text_memory(console_vram);
    for (; *s; ++s) {
        if (*s == '\n') {
            x = 0;
            next_line(y);
            continue;
        }
        vram[2 * (uint64_t(x) + uint64_t(console_cols) * uint64_t(y))] = uint8_t(*s);
        if (++x >= console_cols) {
            x = 0;
            next_line(y);
        }
    }
    si.orig_x = uint8_t(x);
    si.orig_y = uint8_t(y);

    uint32_t pos = uint32_t(x + console_cols * y);
    uint16_t index = uint16_t(console_crtc_port);
    io::outb(CRTC_CURSOR_HIGH, index);
    io::outb(uint8_t(pos >> 8), uint16_t(index + 1));
    io::outb(CRTC_CURSOR_LOW, index);
    io::outb(uint8_t(pos), uint16_t(index + 1));
}

void loader_error(const char* message) {
    console_putstr("\n\n");
    console_putstr(message);
    console_putstr("\n\n -- System halted");
    io::halt_forever();
}

}  // namespace boot
