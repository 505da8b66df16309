// The loader's C++ core: decompression of the kernel payload, placement of its segments,
// the console (text screen and early serial port) and the small heap they share.
#pragma once

#include "boot/base.h"
#include "boot/boot_params.h"

// Globals that the head reaches through its address table: C linkage, fixed names.
extern "C" {
extern boot::boot_params* loader_boot_params;  // the block the loader works on
extern uint64_t heap_start;                    // first byte of the heap
extern uint64_t heap_end;                      // heap_start + LOADER_HEAP_SIZE

// The head's call: inflate the payload at input to output, place the kernel's segments
// there and return output, the kernel's entry. Never returns on failure.
uint64_t decompress_kernel(uint64_t block, uint64_t heap, uint64_t input, uint64_t input_len,
                           uint64_t output);
}

namespace boot {

// Console state, set once from screen_info by decompress_kernel.
extern uint64_t console_vram;       // physical address of the text buffer
extern uint32_t console_crtc_port;  // CRTC index port; the data port follows it
extern int32_t console_lines;
extern int32_t console_cols;

// Heap state: a bump allocator that is reset when its last block is released.
extern uint64_t heap_next;
extern int32_t heap_live_count;

// Writes a zero-terminated string to the serial port, then to the text screen.
void console_putstr(const char* s);
// Moves the text screen up one row and blanks the characters of the last row.
void vga_scroll();
// Prints the message framed by empty lines and " -- System halted", then halts.
BOOT_NORETURN void loader_error(const char* message);

// One step of the heap's allocator from next, the first free byte: where a block of size
// bytes starts and where the next free byte is then. Blocks start on 4-byte boundaries;
// sums saturate at UINT64_MAX, so a huge request fails and keeps later ones failing.
struct heap_block {
    uint64_t start, next;
};
constexpr heap_block heap_step(uint64_t next, uint64_t size) {
    uint64_t start = 0, end = 0;
    if (__builtin_add_overflow(next, 3, &start))
        start = UINT64_MAX;
    else
        start &= ~uint64_t(3);
    if (__builtin_add_overflow(start, size, &end)) end = UINT64_MAX;
    return {start, end};
}
// Whether an empty heap of heap_size bytes gives one block of size bytes. The heap's start
// lies on a 64-byte boundary, and a block ending exactly at heap_end is refused.
constexpr bool heap_gives(uint64_t heap_size, uint64_t size) {
    return heap_step(0, size).next < heap_size;
}

void* heap_alloc(uint64_t size);
void heap_free(void* p);

// Inflates the gzip payload at input into output, which may fill memory up to
// output_limit; returns the number of bytes inflated.
uint64_t gunzip(uint64_t input, uint64_t input_len, uint64_t output, uint64_t output_limit);
// The refill callback of the gzip step: there is never more input.
int64_t gunzip_no_fill(void* buffer, uint64_t size);

// Copies the loadable segments of the inflated ELF image of image_size bytes at output to
// their places, forward inside the image's own area.
void place_kernel_segments(uint64_t output, uint64_t image_size);

}  // namespace boot
