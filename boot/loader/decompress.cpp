// The loader's main routine: record and scrub the block, start the console, check the
// output address, inflate the payload there and place the kernel's segments.
#include "boot/cmdline.h"
#include "boot/early_serial.h"
#include "boot/layout.h"
#include "boot/loader/loader.h"
#include "boot/loader/overlap.h"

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

// The one range that every road maps when the check runs: the 32-bit roads' own identity
// map ends at 4 GiB, the firmware's map covers it, and a 64-bit boot loader's map must reach
// what it hands over there. Nothing above it is read.
constexpr uint64_t kReadableEnd = 0x100000000;

const uint8_t* identity_mapped(uint64_t phys, uint64_t size) {
    uint64_t end;
    if (__builtin_add_overflow(phys, size, &end) || end > kReadableEnd) return nullptr;
    return reinterpret_cast<const uint8_t*>(phys);
}

// What lies in the way, as the loader names it.
const char* obstacle_message(output_obstacle what) {
    switch (what) {
        case output_obstacle::boot_params:
            return "Destination area overlaps boot_params";
        case output_obstacle::command_line:
            return "Destination area overlaps the command line";
        case output_obstacle::initrd:
            return "Destination area overlaps the initrd";
        case output_obstacle::setup_data:
            return "Destination area overlaps a setup_data record";
        case output_obstacle::none:
            break;
    }
    return nullptr;
}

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
    // The loader moves nothing out of the way, and a damaged initrd or command line
    // would reach the kernel as if it were good. The area is the one the block's header
    // (the image's, on every road) reserves; whatever the copy above it has already
    // overwritten is never used, since the boot ends here.
    if (const char* obstacle = obstacle_message(
            find_output_obstacle(*loader_boot_params, block, output,
                                 output + loader_boot_params->hdr.init_size, identity_mapped)))
        loader_error(obstacle);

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
