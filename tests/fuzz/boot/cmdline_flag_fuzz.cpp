// The flag lookup against a word model: the 1-based position of the first word that is
// exactly the option name, 0 when there is none.
#include <cstdlib>

#include "boot/cmdline.h"
#include "tests/fuzz/boot/cmdline_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot::fuzzing::Input in;
    if (!boot::fuzzing::split(data, size, in)) return 0;

    int expected = 0;
    for (const auto& w : boot::fuzzing::words(in.line)) {
        if (w.text == in.option) {
            expected = int(w.start) + 1;
            break;
        }
    }
    std::string line = in.line;
    int got = boot::cmdline_find_option_flag(reinterpret_cast<uintptr_t>(line.c_str()),
                                             in.option.c_str());
    if (got != expected) std::abort();
    return 0;
}
