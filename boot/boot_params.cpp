#include "boot/boot_params.h"

namespace boot {

namespace {

struct stretch {
    uint16_t from, to;
};

// The fields that a builder copying the image's first sector would fill with image
// bytes: everything before efi_info from the high halves on, the bytes around the
// sentinel, and the three stretches after the header, the E820 table and the EDD data.
constexpr stretch scrub_stretches[] = {
    {0x0c0, 0x1c0}, {0x1eb, 0x1f1}, {0x268, 0x290}, {0xcd0, 0xd00}, {0xeec, 0x1000},
};

}  // namespace

void scrub_boot_params(boot_params* bp) {
    if (bp->sentinel == 0) return;
    auto* bytes = reinterpret_cast<uint8_t*>(bp);
    for (const stretch& s : scrub_stretches)
        for (uint16_t i = s.from; i < s.to; ++i) bytes[i] = 0;
}

}  // namespace boot
