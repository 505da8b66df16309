/*
 * Backs cmdline_boot_params() with a global pointer that a LineBlock aims at its own block while
 * it lives, so host tests can supply a command line.
 */
#include "tests/host/boot/test_block.h"

namespace boot {

namespace testing {
boot_params* cmdline_block;
}

boot_params* cmdline_boot_params() { return testing::cmdline_block; }

namespace testing {

LineBlock::LineBlock(const std::string& line) : text(line) {
    auto address = uint64_t(reinterpret_cast<uintptr_t>(text.c_str()));
    bp.hdr.cmd_line_ptr = uint32_t(address);
    bp.ext_cmd_line_ptr = uint32_t(address >> 32);
    cmdline_block = &bp;
}

// Sets null instead of restoring an earlier block, so LineBlocks must not be nested.
LineBlock::~LineBlock() { cmdline_block = nullptr; }

}  // namespace testing
}  // namespace boot
