/*
 * Walks a format string once and sends each resulting byte through one counting writer to the
 * caller's sink, so nothing is allocated or held back. Each conversion is parsed into a fresh
 * spec, its argument is fetched at the width the length modifier names, and the text and number
 * helpers pad and emit it. The buffer variant is the same walk with a sink that drops what doesn't
 * fit, which is why the count still covers the whole text.
 */
#include "init/format.h"

namespace boot {

namespace {

// Only %s consults precision; the number conversions parse it and print the same digits without
// it.
struct spec {
    bool left = false;
    bool zero = false;
    unsigned width = 0;
    int precision = -1;  // -1: none
    int length = 0;      // -2 hh, -1 h, 0 int, 1 l, 2 ll, 3 z
};

class writer {
  public:
    explicit writer(format_sink sink) : sink_(sink) {}
    void put(char c) {
        sink_.put(sink_.context, c);
        ++count_;
    }
    void pad(char c, unsigned n) {
        while (n--) put(c);
    }
    size_t count() const { return count_; }

  private:
    format_sink sink_;
    size_t count_ = 0;
};

void put_text(writer& w, const spec& s, const char* text, size_t len) {
    unsigned fill = s.width > len ? unsigned(s.width - len) : 0;
    if (!s.left) w.pad(' ', fill);
    for (size_t i = 0; i < len; ++i) w.put(text[i]);
    if (s.left) w.pad(' ', fill);
}

// Digits come out lowest first into buf and are emitted backwards. The 24 bytes suffice for base
// 10 and 16, since a 64-bit value has at most 20 decimal digits. Zero padding goes after the sign
// and space padding before it: -42 in width 5 gives "-0042" or "  -42". Left-justifying overrides
// the zero flag.
void put_number(writer& w, const spec& s, uint64_t value, bool negative, unsigned base,
                bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[24];
    size_t n = 0;
    // Tests after the first digit, so that 0 prints as "0" and not as nothing.
    do {
        buf[n++] = digits[value % base];
        value /= base;
    } while (value);
    size_t len = n + (negative ? 1 : 0);
    unsigned fill = s.width > len ? unsigned(s.width - len) : 0;
    if (!s.left && !s.zero) w.pad(' ', fill);
    if (negative) w.put('-');
    if (!s.left && s.zero) w.pad('0', fill);
    while (n) w.put(buf[--n]);
    if (s.left) w.pad(' ', fill);
}

// Takes the list by reference so the caller's position advances. Variadic arguments narrower than
// int arrive promoted, so hh and h read a whole int and then cut it: 0x1ff under hh becomes 0xff.
uint64_t take_unsigned(va_list& args, int length) {
    switch (length) {
        case -2:
            return uint8_t(va_arg(args, unsigned int));
        case -1:
            return uint16_t(va_arg(args, unsigned int));
        case 0:
            return va_arg(args, unsigned int);
        case 1:
            return va_arg(args, unsigned long);
        case 2:
            return va_arg(args, unsigned long long);
        default:
            return va_arg(args, size_t);
    }
}

int64_t take_signed(va_list& args, int length) {
    switch (length) {
        case -2:
            return int8_t(va_arg(args, int));
        case -1:
            return int16_t(va_arg(args, int));
        case 0:
            return va_arg(args, int);
        case 1:
            return va_arg(args, long);
        case 2:
            return va_arg(args, long long);
        default:
            return int64_t(va_arg(args, size_t));
    }
}

struct buffer_state {
    char* buffer;
    size_t size;
    size_t used;
};

void put_buffer(void* context, char c) {
    auto* b = static_cast<buffer_state*>(context);
    // Written as used + 1 because size - 1 would wrap when size is 0. The last byte stays free for
    // the terminator.
    if (b->used + 1 < b->size) b->buffer[b->used] = c;
    ++b->used;
}

}  // namespace

size_t vformat(format_sink sink, const char* fmt, va_list args) {
    writer w(sink);
    va_list ap;
    // As a parameter, va_list may have decayed to a pointer, as on x86-64; the local copy is a
    // real va_list that the take functions can bind by reference.
    va_copy(ap, args);
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            w.put(*p);
            continue;
        }
        const char* start = p++;
        spec s;
        for (;; ++p) {
            if (*p == '-')
                s.left = true;
            else if (*p == '0')
                s.zero = true;
            else
                break;
        }
        while (*p >= '0' && *p <= '9') s.width = s.width * 10 + unsigned(*p++ - '0');
        if (*p == '.') {
            s.precision = 0;
            while (*++p >= '0' && *p <= '9') s.precision = s.precision * 10 + (*p - '0');
        }
        if (*p == 'h') {
            s.length = (p[1] == 'h') ? -2 : -1;
            p += (p[1] == 'h') ? 2 : 1;
        } else if (*p == 'l') {
            s.length = (p[1] == 'l') ? 2 : 1;
            p += (p[1] == 'l') ? 2 : 1;
        } else if (*p == 'z') {
            s.length = 3;
            ++p;
        }
        switch (*p) {
            case '%':
                w.put('%');
                break;
            case 'c': {
                char c = char(va_arg(ap, int));
                put_text(w, s, &c, 1);
                break;
            }
            case 's': {
                const char* text = va_arg(ap, const char*);
                if (!text) text = "(null)";
                size_t len = 0;
                while (text[len] && (s.precision < 0 || len < size_t(s.precision))) ++len;
                put_text(w, s, text, len);
                break;
            }
            case 'd':
            case 'i': {
                int64_t v = take_signed(ap, s.length);
                // Negates in unsigned arithmetic, because the most negative int64_t has no
                // positive counterpart.
                put_number(w, s, v < 0 ? 0 - uint64_t(v) : uint64_t(v), v < 0, 10, false);
                break;
            }
            case 'u':
                put_number(w, s, take_unsigned(ap, s.length), false, 10, false);
                break;
            case 'x':
                put_number(w, s, take_unsigned(ap, s.length), false, 16, false);
                break;
            case 'X':
                put_number(w, s, take_unsigned(ap, s.length), false, 16, true);
                break;
            default:
                // Not a conversion: show it as written (the terminator ends the text).
                for (const char* q = start; q <= p && *q; ++q) w.put(*q);
                // Steps back off the terminator so that the loop's ++p lands on it again and
                // stops, instead of running past the end, as after "50%".
                if (!*p) --p;
                break;
        }
    }
    va_end(ap);
    return w.count();
}

size_t format(char* buffer, size_t size, const char* fmt, ...) {
    buffer_state b{buffer, size, 0};
    va_list args;
    va_start(args, fmt);
    size_t n = vformat({put_buffer, &b}, fmt, args);
    va_end(args);
    // With size 8, a 10-byte text is terminated at index 7 and a 3-byte text at index 3.
    if (size) buffer[b.used < size ? b.used : size - 1] = 0;
    return n;
}

}  // namespace boot
