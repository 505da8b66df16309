/*
 * Checks that scrub_boot_params either leaves a block alone or zeroes fixed stretches of it,
 * depending on sentinel, and that the address helpers join 32-bit halves. The scrub tests set
 * sentinel in a patterned block, snapshot it, scrub it and compare the bytes with the snapshot.
 */
#include "boot/boot_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using boot::boot_params;

// A block filled with a pattern that differs at every offset, so any byte that the scrub
// touches or misses shows up.
boot_params patterned() {
    boot_params bp;
    auto* b = reinterpret_cast<uint8_t*>(&bp);
    // The OR with 1 keeps every byte non-zero, so a zeroed byte never looks like an untouched one.
    for (size_t i = 0; i < sizeof bp; ++i) b[i] = uint8_t(i * 7 + 3) | 1;
    return bp;
}

TEST(ScrubBootParams, ZeroSentinelLeavesEveryByte) {
    boot_params bp = patterned();
    bp.sentinel = 0;
    boot_params before = bp;
    boot::scrub_boot_params(&bp);
    EXPECT_EQ(0, std::memcmp(&before, &bp, sizeof bp));
}

TEST(ScrubBootParams, NonZeroSentinelZeroesExactlyTheFiveStretches) {
    boot_params bp = patterned();
    bp.sentinel = 0xff;
    boot_params before = bp;
    boot::scrub_boot_params(&bp);

    std::vector<bool> zeroed(sizeof bp, false);
    // Each pair is half-open: {0x1eb, 0x1f1} marks 0x1eb through 0x1f0 and leaves 0x1f1 alone.
    for (auto [from, to] :
         {std::pair{0x0c0, 0x1c0}, {0x1eb, 0x1f1}, {0x268, 0x290}, {0xcd0, 0xd00}, {0xeec, 0x1000}})
        for (int i = from; i < to; ++i) zeroed[i] = true;

    auto* a = reinterpret_cast<const uint8_t*>(&before);
    auto* b = reinterpret_cast<const uint8_t*>(&bp);
    for (size_t i = 0; i < sizeof bp; ++i) {
        if (zeroed[i])
            EXPECT_EQ(0, b[i]) << "offset 0x" << std::hex << i;
        else
            EXPECT_EQ(a[i], b[i]) << "offset 0x" << std::hex << i;
    }
    // The fields the kernel must no longer trust are gone; the header is not.
    EXPECT_EQ(0u, bp.ext_cmd_line_ptr);
    EXPECT_EQ(0u, bp.ext_ramdisk_image);
    EXPECT_EQ(0, bp.kbd_status);
    // The scrub clears its own trigger, so a second call would change nothing.
    EXPECT_EQ(0, bp.sentinel);
    EXPECT_EQ(0, std::memcmp(&before.hdr, &bp.hdr, sizeof bp.hdr));
    EXPECT_EQ(0, std::memcmp(&before.e820_map, &bp.e820_map, sizeof bp.e820_map));
}

TEST(BootParams, CompositeAddressesJoinBothHalves) {
    boot_params bp{};
    // Bit 31 is set here, so sign extension of the low half would spoil the result: 0x1 << 32 |
    // 0x89abcdef is 0x189abcdef.
    bp.hdr.cmd_line_ptr = 0x89abcdef;
    bp.ext_cmd_line_ptr = 0x1;
    bp.hdr.ramdisk_image = 0x1000;
    bp.ext_ramdisk_image = 0x2;
    bp.hdr.ramdisk_size = 0x10;
    bp.ext_ramdisk_size = 0x3;
    EXPECT_EQ(0x189abcdefull, boot::boot_cmd_line_address(bp));
    EXPECT_EQ(0x200001000ull, boot::boot_ramdisk_address(bp));
    EXPECT_EQ(0x300000010ull, boot::boot_ramdisk_size(bp));
}

}  // namespace
