// PROVISIONAL: stand-ins for the setup core and the helper module until they land.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "boot/setup/video_platform.h"
#include "boot/string.h"
#include "boot/far.h"
#include "tests/host/setup/video_fake.h"

namespace boot::testing {
extern FakeVideo* g_video;
char* g_heap_start;
}  // namespace boot::testing

namespace boot {
boot_params setup_boot_params;
char* setup_heap;
char* setup_heap_end;
// Returns what g_heap_start holds at the moment of the call, which is null until something sets
// it.
char* setup_heap_start() { return testing::g_heap_start; }

void bios_regs_init(bios_regs* r) {
    std::memset(r, 0, sizeof *r);
    // Bit 0 is the carry flag, so a call made with these registers goes in with carry set.
    r->eflags = 1;
}
void setup_putchar(int c) {
    // The recursion is one level deep because '\r' is not '\n': a newline goes out as 0x0D, then
    // 0x0A.
    if (c == '\n') setup_putchar('\r');
    bios_regs r;
    bios_regs_init(&r);
    r.ah = 0x0E;
    r.al = uint8_t(c);
    bios_call(0x10, &r, nullptr);
}
void setup_puts(const char* s) {
    while (*s) setup_putchar(*s++);
}
int sprintf(char* buf, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsprintf(buf, fmt, ap);
    va_end(ap);
    return n;
}
int setup_printf(const char* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsprintf(buf, fmt, ap);
    va_end(ap);
    setup_puts(buf);
    return n;
}
static int kbd_pending() {
    bios_regs r;
    bios_regs_init(&r);
    r.ah = 0x01;
    bios_call(0x16, &r, &r);
    // Bit 6 is the zero flag, which interrupt 0x16 function 1 sets when no key waits. The function
    // only peeks, so the key must still be taken with kbd_getchar.
    return !(r.eflags & 0x40);
}
int kbd_getchar() {
    bios_regs r;
    bios_regs_init(&r);
    bios_call(0x16, &r, &r);
    return r.al;
}
// Counts changes of the clock's seconds, not turns of the loop. The first change can come at once,
// so 30 changes span 29 to 30 seconds of clock time, after which the result is 0.
int kbd_getchar_timeout() {
    auto secs = [] {
        bios_regs r;
        bios_regs_init(&r);
        r.ah = 0x02;
        bios_call(0x1A, &r, &r);
        return r.dh;
    };
    int last = secs(), left = 30;
    for (;;) {
        if (kbd_pending()) return kbd_getchar();
        int now = secs();
        if (now != last) {
            last = now;
            if (--left == 0) return 0;
        }
    }
}
void kbd_flush() {
    while (kbd_pending()) kbd_getchar();
}
int memcmp(const void* a, const void* b, size_type n) { return std::memcmp(a, b, n); }
void memset(void* d, int c, size_type n) { std::memset(d, c, n); }
void copy_from_fs(void* dst, uint16_t src, size_type n) {
    // The cast wraps the offset within 64 KiB: from src 0xFFFF, the second byte is read at 0x0000.
    for (size_type i = 0; i < n; ++i) static_cast<uint8_t*>(dst)[i] = far::rdfs8(uint16_t(src + i));
}
void copy_to_fs(uint16_t dst, const void* src, size_type n) {
    for (size_type i = 0; i < n; ++i) far::wrfs8(uint16_t(dst + i), static_cast<const uint8_t*>(src)[i]);
}
}  // namespace boot

extern "C" void bios_call(uint8_t int_no, const boot::bios_regs* in, boot::bios_regs* out) {
    // A separate result lets in and out be the same object, as kbd_pending passes them.
    boot::bios_regs result;
    boot::testing::g_video->handle(int_no, *in, result);
    if (out) *out = result;
}
