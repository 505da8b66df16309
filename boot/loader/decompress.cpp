// The loader's main routine: record and scrub the block, start the console, check the
// output address, inflate the payload there and place the kernel's segments.
#include "boot/cmdline.h"
#include "boot/early_serial.h"
#include "boot/layout.h"
#include "boot/loader/loader.h"

extern "C" {
boot::boot_params* loader_boot_params;
}

namespace boot {

namespace {

constexpr uint8_t MONO_TEXT_MODE = 7;
constexpr uint64_t MONO_TEXT_MEMORY = 0xb0000;
constexpr uint64_t COLOUR_TEXT_MEMORY = 0xb8000;
constexpr uint32_t MONO_CRTC_INDEX = 0x3b4;
constexpr uint32_t COLOUR_CRTC_INDEX = 0x3d4;
// The kernel's entry refuses to run at 2^46 or above; the heap lies above the output
// area, so a heap below the limit keeps the kernel below it too.
constexpr uint64_t kHighestHeapStart = 0x3fffffffffff;

}  // namespace

boot_params* cmdline_boot_params() { return loader_boot_params; }

}  // namespace boot

extern "C" uint64_t decompress_kernel(uint64_t block, uint64_t heap, uint64_t input,
                                      uint64_t input_len, uint64_t output) {
    using namespace boot;
    loader_boot_params = reinterpret_cast<boot_params*>(block);
    // This loader never randomises the placement; the kernel reads a set bit as if it had.
    loader_boot_params->hdr.loadflags &= uint8_t(~KASLR_FLAG);
    scrub_boot_params(loader_boot_params);

    const screen_info& si = loader_boot_params->screen_info;
    bool mono = si.orig_video_mode == MONO_TEXT_MODE;
    console_vram = mono ? MONO_TEXT_MEMORY : COLOUR_TEXT_MEMORY;
    console_crtc_port = mono ? MONO_CRTC_INDEX : COLOUR_CRTC_INDEX;
    console_lines = si.orig_video_lines;
    console_cols = si.orig_video_cols;

    early_console_init();
    console_putstr("early console in decompress_kernel\n");

    heap_start = heap;
    heap_end = heap + LOADER_HEAP_SIZE;
    if (output % KERNEL_ALIGNMENT != 0) loader_error("Destination address inappropriately aligned");
    if (heap > kHighestHeapStart) loader_error("Destination address too large");

    // The payload lies in the loader's copy above the output area, and the loader's code,
    // heap and stack follow it: the inflated image may not reach past its end.
    uint64_t output_limit = UINT64_MAX;
    if (input > output && __builtin_add_overflow(input, input_len, &output_limit))
        output_limit = UINT64_MAX;
    console_putstr("\nDecompressing Orvex... ");
    uint64_t image_size = gunzip(input, input_len, output, output_limit);
    place_kernel_segments(output, image_size);
    console_putstr("done.\nBooting the kernel.\n");
    return output;
}
