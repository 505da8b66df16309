// simple_strtoull on any bytes and base: it never reads past the terminator, its end
// lies inside the string, and where the C library agrees on the grammar (a digit first,
// bases up to 16, no overflow) the value is the same.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "boot/string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    unsigned base = data[0] % 20;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* s = text.c_str();
    size_t len = std::char_traits<char>::length(s);

    char* end = nullptr;
    uint64_t value = boot::simple_strtoull(s, &end, base);
    if (end < s || end > s + len) std::abort();
    if (end == s && value != 0) std::abort();

    bool digit_first = len && s[0] >= '0' && s[0] <= '9';
    if (digit_first && base != 1 && base <= 16) {
        errno = 0;
        unsigned long long libc = std::strtoull(s, nullptr, int(base));
        if (errno != ERANGE && libc != value) std::abort();
    }
    return 0;
}
