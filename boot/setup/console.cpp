#include "boot/setup/console.h"

#include "boot/early_serial.h"
#include "boot/setup/bios.h"
#include "boot/setup/setup.h"
#include "boot/string.h"

namespace boot {

#if defined(ORVEX_HOST)
namespace {
char empty_heap[1];  // a valid address
}
char* host_image_end = empty_heap;
#endif

char* setup_heap = setup_image_end();
char* setup_heap_end = setup_image_end();

namespace {

// Out of line, and so out of the first setup sector: a setup without its signature never
// starts the serial console, so its report does not reach this.
__attribute__((noinline)) void serial_copy(int ch) { serial_putchar(uint8_t(ch)); }

}  // namespace

SETUP_FIRST_SECTOR void setup_putchar(int ch) {
    if (ch == '\n') setup_putchar('\r');

    // The block is set up here, not through bios_regs_fresh: an inline helper that the
    // compiler kept out of line would lie outside the first sector.
    bios_regs& ireg = bios_shared_regs;
    bios_regs_init(&ireg);
    ireg.bx = 0x0007;  // page 0, colour 7
    ireg.cx = 1;
    ireg.ah = 0x0e;
    ireg.al = uint8_t(ch);
    bios_call(0x10, &ireg, nullptr);

    if (early_serial_port) serial_copy(ch);
}

SETUP_FIRST_SECTOR void setup_puts(const char* s) {
    while (*s) setup_putchar(*s++);
}

namespace {

const char digits[] = "0123456789ABCDEF";

// Nothing longer than the setup's 64 KiB segment can be written, so larger widths and
// precisions are taken as 65535 (and never overflow the arithmetic below).
constexpr int kFieldMax = 0xffff;

int skip_atoi(const char** s) {
    int i = 0;
    while (**s >= '0' && **s <= '9') {
        if (i <= kFieldMax) i = i * 10 + (*(*s) - '0');
        ++*s;
    }
    return i > kFieldMax ? kFieldMax : i;
}

int clamp_field(int v) { return v > kFieldMax ? kFieldMax : v; }

// Where formatted text goes: the buffer position `out`, or the console as the text is
// made when `out` is null (setup_printf), so that printing needs no buffer on the stack,
// which holds only 512 bytes when the boot loader's stack lies in another segment.
char* out;
int out_count;  // characters of the current vsprintf so far

void put(char c) {
    ++out_count;
    if (out)
        *out++ = c;
    else
        setup_putchar(c);
}

}  // namespace

char* format_number(char* str, uint32_t num, int base, int width, int precision, int flags) {
    out = str;
    char tmp[66];
    char sign = 0;
    int locase = flags & FMT_SMALL;

    if (flags & FMT_LEFT) flags &= ~FMT_ZEROPAD;
    char c = (flags & FMT_ZEROPAD) ? '0' : ' ';
    if (flags & FMT_SIGN) {
        if (int32_t(num) < 0) {
            sign = '-';
            num = 0u - num;
            width--;
        } else if (flags & FMT_PLUS) {
            sign = '+';
            width--;
        } else if (flags & FMT_SPACE) {
            sign = ' ';
            width--;
        }
    }
    if (flags & FMT_SPECIAL) {
        if (base == 16)
            width -= 2;
        else if (base == 8)
            width--;
    }
    int i = 0;
    if (num == 0) {
        tmp[i++] = '0';
    } else {
        while (num != 0) {
            tmp[i++] = char(digits[num % unsigned(base)] | locase);
            num /= unsigned(base);
        }
    }
    if (i > precision) precision = i;
    width -= precision;
    if (!(flags & (FMT_ZEROPAD | FMT_LEFT)))
        while (width-- > 0) put(' ');
    if (sign) put(sign);
    if (flags & FMT_SPECIAL) {
        if (base == 8) {
            put('0');
        } else if (base == 16) {
            put('0');
            put(char('X' | locase));
        }
    }
    if (!(flags & FMT_LEFT))
        while (width-- > 0) put(c);
    while (i < precision--) put('0');
    while (i-- > 0) put(tmp[i]);
    while (width-- > 0) put(' ');
    return out;
}

int vsprintf(char* buf, const char* fmt, va_list args) {
    out = buf;
    out_count = 0;

    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            put(*fmt);
            continue;
        }

        int flags = 0;
        for (;;) {
            ++fmt;  // also skips the '%'
            if (*fmt == '-')
                flags |= FMT_LEFT;
            else if (*fmt == '+')
                flags |= FMT_PLUS;
            else if (*fmt == ' ')
                flags |= FMT_SPACE;
            else if (*fmt == '#')
                flags |= FMT_SPECIAL;
            else if (*fmt == '0')
                flags |= FMT_ZEROPAD;
            else
                break;
        }

        int width = -1;
        if (*fmt >= '0' && *fmt <= '9') {
            width = skip_atoi(&fmt);
        } else if (*fmt == '*') {
            ++fmt;
            int arg = va_arg(args, int);
            unsigned magnitude = unsigned(arg);
            if (arg < 0) {
                magnitude = 0u - magnitude;
                flags |= FMT_LEFT;
            }
            width = magnitude > unsigned(kFieldMax) ? kFieldMax : int(magnitude);
        }

        int precision = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt >= '0' && *fmt <= '9') {
                precision = skip_atoi(&fmt);
            } else if (*fmt == '*') {
                ++fmt;
                precision = clamp_field(va_arg(args, int));
            }
            if (precision < 0) precision = 0;
        }

        int qualifier = -1;
        if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L') {
            qualifier = *fmt;
            ++fmt;
        }

        int base = 10;
        switch (*fmt) {
            case 'c':
            case 's': {
                // A character is padded as a one-character string, whatever the precision.
                char ch;
                const char* s = &ch;
                int len = 1;
                if (*fmt == 'c') {
                    ch = char(va_arg(args, int));
                } else {
                    s = va_arg(args, const char*);
                    len = strnlen(s, size_type(precision < 0 ? kFieldMax : precision));
                }
                if (!(flags & FMT_LEFT))
                    while (len < width--) put(' ');
                for (int i = 0; i < len; ++i) put(*s++);
                while (len < width--) put(' ');
                continue;
            }

            case 'p':
                if (width == -1) {
                    width = 8;
                    flags |= FMT_ZEROPAD;
                }
                format_number(out, uint32_t(uintptr_t(va_arg(args, void*))), 16, width, precision,
                              flags);
                continue;

            case 'n':
                *va_arg(args, int32_t*) = out_count;
                continue;

            case '%':
                put('%');
                continue;

            case 'o':
                base = 8;
                break;

            case 'x':
                flags |= FMT_SMALL;
                [[fallthrough]];
            case 'X':
                base = 16;
                break;

            case 'd':
            case 'i':
                flags |= FMT_SIGN;
                break;

            case 'u':
                break;

            default:
                put('%');
                if (*fmt)
                    put(*fmt);
                else
                    --fmt;  // the format ends here: stop after the lone '%'
                continue;
        }

        uint32_t num;
        if (qualifier == 'h') {
            num = uint16_t(va_arg(args, int));
            if (flags & FMT_SIGN) num = uint32_t(int32_t(int16_t(num)));
        } else {
            num = va_arg(args, uint32_t);
        }
        format_number(out, num, base, width, precision, flags);
    }
    if (out) *out = '\0';
    return out_count;
}

int sprintf(char* buf, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int i = vsprintf(buf, fmt, args);
    va_end(args);
    return i;
}

int setup_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int printed = vsprintf(nullptr, fmt, args);  // to the console
    va_end(args);
    return printed;
}

int kbd_pending() { return !(bios_ax(0x16, 0x0100).eflags & X86_EFLAGS_ZF); }

int kbd_getchar() { return bios_ax(0x16, 0x0000).al; }

int kbd_getchar_timeout() {
    int t0 = rtc_seconds();
    int cnt = 30;
    while (cnt) {
        if (kbd_pending()) return kbd_getchar();
        int t1 = rtc_seconds();
        if (t0 != t1) {
            cnt--;
            t0 = t1;
        }
    }
    return 0;
}

void kbd_flush() {
    while (kbd_pending()) kbd_getchar();
}

int rtc_seconds() { return bios_ax(0x1a, 0x0200).dh; }

}  // namespace boot
