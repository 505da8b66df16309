#include "boot/cmdline.h"

#if defined(BOOT_SETUP_VARIANT)
#include "boot/setup/far.h"
#endif

namespace boot {

namespace {

// A real-mode segment reaches the first MiB only.
[[maybe_unused]] constexpr uint32_t kSetupLineLimit = 0x100000;

// Both programs read the line as the 64 KiB a real-mode segment would see: from the
// address with its low four bits cleared, starting at offset (address mod 16), so a line
// without a terminator still ends at offset 0xffff.
constexpr uint32_t kWindowEnd = 0x10000;

#if defined(BOOT_SETUP_VARIANT)
class line_window {
  public:
    // The segment stays in FS after the scan; nothing in the setup expects it back.
    explicit line_window(cmdline_address address) { far::set_fs(uint16_t(address >> 4)); }
    uint8_t operator[](uint32_t offset) const { return far::rdfs8(uint16_t(offset)); }
};
#else
class line_window {
  public:
    explicit line_window(cmdline_address address)
        : start_(reinterpret_cast<const uint8_t*>(uintptr_t(address))),
          first_(uint32_t(address & 15)) {}
    uint8_t operator[](uint32_t offset) const { return start_[offset - first_]; }

  private:
    const uint8_t* start_;
    uint32_t first_;
};
#endif

// No line to search: none given, or (setup) one its segments cannot reach.
bool line_unreadable(cmdline_address address) {
#if defined(BOOT_SETUP_VARIANT)
    if (address >= kSetupLineLimit) return true;
#endif
    return address == 0;
}

// Every byte from 0x01 to 0x20 separates words; bytes above 0x7f are ordinary.
bool is_space(uint8_t c) { return c != 0 && c <= ' '; }

enum class scan { word_start, comparing, skipping, copying };

}  // namespace

int cmdline_find_option_value(cmdline_address address, const char* option, char* buffer,
                              int bufsize) {
    // A negative size is no room at all: nothing is stored, not even the terminator.
    int room = bufsize > 0 ? bufsize - 1 : 0;
    char* pos = buffer;
    int len = -1;
    if (!line_unreadable(address)) {
        line_window line(address);
        scan state = scan::word_start;
        const char* opt = option;
        for (uint32_t off = uint32_t(address & 15); off < kWindowEnd; ++off) {
            uint8_t c = line[off];
            if (!c) break;
            switch (state) {
                case scan::word_start:
                    if (is_space(c)) break;
                    state = scan::comparing;
                    opt = option;
                    [[fallthrough]];
                case scan::comparing:
                    if (c == '=' && !*opt) {
                        len = 0;
                        pos = buffer;
                        state = scan::copying;
                    } else if (is_space(c)) {
                        state = scan::word_start;
                    } else if (c != uint8_t(*opt++)) {
                        // Past the whole name the terminator is compared, which never matches.
                        state = scan::skipping;
                    }
                    break;
                case scan::skipping:
                    if (is_space(c)) state = scan::word_start;
                    break;
                case scan::copying:
                    if (is_space(c)) {
                        state = scan::word_start;
                    } else {
                        if (len < room) *pos++ = char(c);
                        ++len;
                    }
                    break;
            }
        }
    }
    if (bufsize > 0) *pos = '\0';
    return len;
}

int cmdline_find_option_flag(cmdline_address address, const char* option) {
    if (line_unreadable(address)) return -1;
    line_window line(address);
    scan state = scan::word_start;
    const char* opt = option;
    int position = 0, word = 0;
    for (uint32_t off = uint32_t(address & 15); off < kWindowEnd; ++off) {
        uint8_t c = line[off];
        ++position;
        switch (state) {
            case scan::word_start:
                if (!c) return 0;
                if (is_space(c)) break;
                state = scan::comparing;
                opt = option;
                word = position;
                [[fallthrough]];
            case scan::comparing:
                if (!*opt) {
                    if (!c || is_space(c)) return word;
                    state = scan::skipping;
                } else if (!c) {
                    return 0;
                } else if (is_space(c)) {
                    state = scan::word_start;
                } else if (c != uint8_t(*opt++)) {
                    state = scan::skipping;
                }
                break;
            case scan::skipping:
            case scan::copying:
                if (!c) return 0;
                if (is_space(c)) state = scan::word_start;
                break;
        }
    }
    return 0;
}

namespace {

cmdline_address boot_cmdline_address() {
    const boot_params* bp = cmdline_boot_params();
    if (!bp) return 0;
#if defined(BOOT_SETUP_VARIANT)
    return bp->hdr.cmd_line_ptr;
#else
    return boot_cmd_line_address(*bp);
#endif
}

}  // namespace

int boot_cmdline_option_value(const char* option, char* buffer, int bufsize) {
    return cmdline_find_option_value(boot_cmdline_address(), option, buffer, bufsize);
}

int boot_cmdline_option_flag(const char* option) {
    return cmdline_find_option_flag(boot_cmdline_address(), option);
}

}  // namespace boot
