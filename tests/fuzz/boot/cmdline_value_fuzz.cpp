// The value lookup against a word model: the last "option=" word wins, its value cut to
// the buffer, the buffer zero-terminated and never written past its size.
#include <cstdlib>
#include <cstring>

#include "boot/cmdline.h"
#include "tests/fuzz/boot/cmdline_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot::fuzzing::Input in;
    if (!boot::fuzzing::split(data, size, in)) return 0;

    int expected = -1;
    std::string value;
    for (const auto& w : boot::fuzzing::words(in.line)) {
        std::string key = in.option + "=";
        if (w.text.compare(0, key.size(), key) == 0) {
            value = w.text.substr(key.size());
            expected = int(value.size());
        }
    }

    // The line in a block of its own size plus a terminator; the buffer exactly as big
    // as it claims, so that ASan sees any byte too many.
    std::string line = in.line;
    size_t room = in.bufsize > 0 ? size_t(in.bufsize) : 0;
    char* buf = static_cast<char*>(std::malloc(room ? room : 1));
    std::memset(buf, '#', room ? room : 1);
    int got = boot::cmdline_find_option_value(reinterpret_cast<uintptr_t>(line.c_str()),
                                              in.option.c_str(), buf, in.bufsize);
    if (got != expected) std::abort();
    if (room) {
        size_t kept = expected < 0 ? 0 : std::min(size_t(expected), room - 1);
        if (std::memcmp(buf, value.data(), kept) != 0 || buf[kept] != '\0') std::abort();
    } else if (buf[0] != '#') {
        std::abort();
    }
    std::free(buf);
    return 0;
}
