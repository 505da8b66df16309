// Command-line file options. Counting and opening use the same two steps, so both passes
// always agree on how many names there are and where each one lies.
#include "boot/efi/file_names.h"

#include "boot/string.h"

namespace boot {

namespace {

constexpr unsigned kMaxNameUnits = EFI_FILE_NAME_UNITS - 1;

bool ends_name(uint8_t c) { return c == 0 || c == ' ' || c == '\n'; }
bool is_continuation(uint8_t c) { return (c & 0xc0) == 0x80; }

// Decodes one UTF-8 character at p into *cp and returns its length in bytes. A malformed
// sequence (bad lead byte, missing continuation, overlong form, surrogate, beyond
// U+10FFFF) takes one byte and gives U+FFFD.
// Kept out of line: inlined into the name scan, its three exits cost 320 bytes of the image.
__attribute__((noinline)) unsigned decode_utf8(const uint8_t* p, uint32_t* cp) {
    uint8_t c = p[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    unsigned len;
    uint32_t value, min;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2, value = c & 0x1f, min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3, value = c & 0x0f, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4, value = c & 0x07, min = 0x10000;
    } else {
        *cp = 0xfffd;
        return 1;
    }
    // A continuation byte is never 0, a space or a newline, so this stops at the name's end.
    for (unsigned i = 1; i < len; ++i) {
        if (!is_continuation(p[i])) {
            *cp = 0xfffd;
            return 1;
        }
        value = value << 6 | (p[i] & 0x3f);
    }
    if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        *cp = 0xfffd;
        return 1;
    }
    *cp = value;
    return len;
}

}  // namespace

const char* efi_find_file_option(const char* from, const char* option) {
    size_t option_len = strlen(option);
    if (option_len == 0) return nullptr;
    const char* p = strstr(from, option);
    if (!p) return nullptr;
    p += option_len;
    while (*p == '/' || *p == '\\') ++p;
    return p;
}

const char* efi_scan_file_name(const char* from, uint16_t* name) {
    const auto* p = reinterpret_cast<const uint8_t*>(from);
    unsigned units = 0;
    while (!ends_name(*p)) {
        uint32_t cp;
        unsigned len = decode_utf8(p, &cp);
        unsigned need = cp >= 0x10000 ? 2 : 1;
        if (units + need > kMaxNameUnits) break;
        if (name) {
            if (cp >= 0x10000) {
                name[units] = uint16_t(0xd800 + ((cp - 0x10000) >> 10));
                name[units + 1] = uint16_t(0xdc00 + ((cp - 0x10000) & 0x3ff));
            } else {
                name[units] = cp == '/' ? uint16_t('\\') : uint16_t(cp);
            }
        }
        units += need;
        p += len;
    }
    if (name) name[units] = 0;
    return reinterpret_cast<const char*>(p);
}

uint64_t efi_count_file_options(const char* cmdline, const char* option) {
    uint64_t count = 0;
    const char* from = cmdline;
    while (const char* name = efi_find_file_option(from, option)) {
        ++count;
        from = efi_scan_file_name(name, nullptr);
        if (*from == 0) break;
    }
    return count;
}

}  // namespace boot
