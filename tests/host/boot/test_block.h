// The boot-parameter block whose command line the wrappers read in the host tests.
#pragma once

#include <string>

#include "boot/boot_params.h"

namespace boot::testing {

// The block that cmdline_boot_params() returns; null means no block at all.
extern boot_params* cmdline_block;

// A zeroed block whose command line is `line` (held by the caller), addressed the way the
// loader joins ext_cmd_line_ptr and cmd_line_ptr.
struct LineBlock {
    explicit LineBlock(const std::string& line);
    ~LineBlock();
    std::string text;
    boot_params bp{};
};

}  // namespace boot::testing
