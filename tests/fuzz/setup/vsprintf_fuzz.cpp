// The setup's vsprintf with arbitrary formats and arguments: it must never write past the
// length it returns plus the terminating zero. The first run goes into a buffer as large
// as any result of the format can be; the second into exactly the returned length plus
// one byte, where ASan catches any write beyond it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/setup/console.h"

namespace {

constexpr size_t kArgs = 16;
constexpr size_t kFieldMax = 0xffff;  // the longest width or precision vsprintf honours

enum class Kind { Int, String, Pointer, Count };

// The argument each conversion takes, in order, as vsprintf reads them. The format is cut
// before the first conversion that would need more than kArgs arguments.
std::vector<Kind> classify(std::string& fmt) {
    std::vector<Kind> kinds;
    size_t i = 0;
    while (i < fmt.size()) {
        if (fmt[i] != '%') {
            ++i;
            continue;
        }
        const size_t start = i++;
        std::vector<Kind> here;
        while (i < fmt.size() && std::strchr("-+ #0", fmt[i])) ++i;
        if (i < fmt.size() && fmt[i] == '*') {
            here.push_back(Kind::Int);
            ++i;
        } else {
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            if (i < fmt.size() && fmt[i] == '*') {
                here.push_back(Kind::Int);
                ++i;
            } else {
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
            }
        }
        if (i < fmt.size() && std::strchr("hlL", fmt[i])) ++i;
        if (i < fmt.size()) {
            switch (fmt[i]) {
                case 'c':
                case 'd':
                case 'i':
                case 'o':
                case 'u':
                case 'x':
                case 'X':
                    here.push_back(Kind::Int);
                    break;
                case 's':
                    here.push_back(Kind::String);
                    break;
                case 'p':
                    here.push_back(Kind::Pointer);
                    break;
                case 'n':
                    here.push_back(Kind::Count);
                    break;
                default:
                    break;
            }
            ++i;
        }
        if (kinds.size() + here.size() > kArgs) {
            fmt.resize(start);
            break;
        }
        kinds.insert(kinds.end(), here.begin(), here.end());
    }
    return kinds;
}

int run(char* buf, const std::string& fmt, const uintptr_t (&a)[kArgs]) {
    // Every slot is passed as a machine word; an int conversion reads its low half.
    return boot::sprintf(buf, fmt.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                         a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input: the format up to the first zero byte, then the argument material.
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t fmt_len = nul ? size_t(nul - data) : size;
    if (fmt_len > 256) return -1;
    std::string fmt(reinterpret_cast<const char*>(data), fmt_len);
    const uint8_t* rest = nul ? nul + 1 : data + size;
    size_t rest_len = size_t(data + size - rest);

    std::vector<Kind> kinds = classify(fmt);

    // Strings are pieces of the argument material; numbers come from it too.
    std::vector<std::string> strings;
    int32_t counts[kArgs] = {};
    uintptr_t args[kArgs] = {};
    size_t bound = fmt.size() + 1;
    for (size_t k = 0; k < kinds.size(); ++k) {
        uint32_t word = 0;
        size_t take = rest_len < 4 ? rest_len : 4;
        std::memcpy(&word, rest, take);
        switch (kinds[k]) {
            case Kind::Int:
            case Kind::Pointer:
                args[k] = word;
                rest += take;
                rest_len -= take;
                bound += kFieldMax + 40;
                break;
            case Kind::String: {
                size_t len = word % 64;
                if (len > rest_len) len = rest_len;
                strings.emplace_back(reinterpret_cast<const char*>(rest), len);
                rest += len;
                rest_len -= len;
                bound += kFieldMax + len;
                break;
            }
            case Kind::Count:
                args[k] = reinterpret_cast<uintptr_t>(&counts[k]);
                break;
        }
    }
    // Pointers into `strings` only once it no longer grows.
    for (size_t k = 0, s = 0; k < kinds.size(); ++k)
        if (kinds[k] == Kind::String) args[k] = reinterpret_cast<uintptr_t>(strings[s++].c_str());

    static std::vector<char> scratch;
    if (scratch.size() < bound) scratch.resize(bound);
    const int n = run(scratch.data(), fmt, args);
    if (n < 0 || size_t(n) >= bound || scratch[size_t(n)] != '\0') abort();

    char* exact = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (run(exact, fmt, args) != n) abort();
    if (std::memcmp(exact, scratch.data(), size_t(n) + 1) != 0) abort();
    std::free(exact);
    return 0;
}
