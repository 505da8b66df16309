#include "boot/string.h"

#if defined(BOOT_SETUP_VARIANT) && !defined(ORVEX_SETUP16)
#include "boot/setup/far.h"
#endif

namespace boot {

int memcmp(const void* a, const void* b, size_type n) {
    auto* p = static_cast<const uint8_t*>(a);
    auto* q = static_cast<const uint8_t*>(b);
    for (size_type i = 0; i < n; ++i)
        if (p[i] != q[i]) return 1;
    return 0;
}

int strncmp(const char* a, const char* b, size_type n) {
    for (; n; --n, ++a, ++b) {
        auto x = uint8_t(*a), y = uint8_t(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) break;
    }
    return 0;
}

size_type strnlen(const char* s, size_type max) {
    size_type n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

size_type strlen(const char* s) {
    size_type n = 0;
    while (s[n]) ++n;
    return n;
}

char* strstr(const char* haystack, const char* needle) {
    size_type want = strlen(needle);
    if (!want) return const_cast<char*>(haystack);
    for (size_type left = strlen(haystack); left >= want; --left, ++haystack)
        if (!memcmp(haystack, needle, want)) return const_cast<char*>(haystack);
    return nullptr;
}

namespace {

// The value of a digit in any base up to 16; anything else is above every base we take.
unsigned digit_value(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    return ~0u;
}

bool is_x(char c) { return c == 'x' || c == 'X'; }

}  // namespace

uint64_t simple_strtoull(const char* s, char** end, unsigned int base) {
    if (base == 0) {
        if (s[0] == '0' && is_x(s[1]) && digit_value(s[2]) < 16) {
            base = 16;
            s += 2;
        } else {
            base = s[0] == '0' ? 8 : 10;
        }
    } else if (base == 16 && s[0] == '0' && is_x(s[1])) {
        s += 2;
    }
    uint64_t value = 0;
    for (unsigned d; (d = digit_value(*s)) < base; ++s) value = value * base + d;
    if (end) *end = const_cast<char*>(s);
    return value;
}

#if defined(ORVEX_SETUP16)

// The setup runs with DS = ES = its own segment and the direction flag clear. Offsets
// are 16-bit, so the upper halves of ESI, EDI and ECX are zero here.
#define BOOT_COPY4(src, dst) \
    "rep movsl " src ", " dst "\n\tmovl %3, %%ecx\n\trep movsb " src ", " dst

void* memcpy(void* dst, const void* src, size_type n) {
    uint32_t d = uint32_t(uintptr_t(dst)), s = uint32_t(uintptr_t(src)), c = n >> 2;
    asm volatile(BOOT_COPY4("(%%esi)", "%%es:(%%edi)")
                 : "+D"(d), "+S"(s), "+c"(c)
                 : "r"(uint32_t(n & 3))
                 : "memory");
    return dst;
}

void* memset(void* dst, int byte, size_type n) {
    uint32_t d = uint32_t(uintptr_t(dst)), c = n >> 2;
    asm volatile("rep stosl %%eax, %%es:(%%edi)\n\tmovl %3, %%ecx\n\trep stosb %%al, %%es:(%%edi)"
                 : "+D"(d), "+c"(c)
                 : "a"(uint8_t(byte) * 0x01010101u), "r"(uint32_t(n & 3))
                 : "memory");
    return dst;
}

void copy_from_fs(void* dst, uint16_t far_src, size_type n) {
    uint32_t d = uint32_t(uintptr_t(dst)), s = far_src, c = n >> 2;
    asm volatile(BOOT_COPY4("%%fs:(%%esi)", "%%es:(%%edi)")
                 : "+D"(d), "+S"(s), "+c"(c)
                 : "r"(uint32_t(n & 3))
                 : "memory");
}

// The string moves write only through ES: point it at the far segment for the copy.
void copy_to_fs(uint16_t far_dst, const void* src, size_type n) {
    uint32_t d = far_dst, s = uint32_t(uintptr_t(src)), c = n >> 2;
    asm volatile("pushw %%es\n\tpushw %%fs\n\tpopw %%es\n\t" BOOT_COPY4(
                     "(%%esi)", "%%es:(%%edi)") "\n\tpopw %%es"
                 : "+D"(d), "+S"(s), "+c"(c)
                 : "r"(uint32_t(n & 3))
                 : "memory");
}

#undef BOOT_COPY4

#elif defined(BOOT_SETUP_VARIANT)

namespace {

// Moves of one machine word that may alias anything and need no alignment.
template <typename W>
struct BOOT_PACKED unaligned {
    W value;
} __attribute__((may_alias));

// n / sizeof(W) word moves, then the rest byte by byte, in ascending order.
template <typename W>
void copy_in_words(uint8_t* d, const uint8_t* s, size_type n) {
    size_type words = n / sizeof(W);
    for (size_type i = 0; i < words; ++i, d += sizeof(W), s += sizeof(W))
        reinterpret_cast<unaligned<W>*>(d)->value = reinterpret_cast<const unaligned<W>*>(s)->value;
    for (size_type i = 0; i < n % sizeof(W); ++i) d[i] = s[i];
}

}  // namespace

// The setup's routines as the host sees them: four-byte steps, far data in fake memory.
void* memcpy(void* dst, const void* src, size_type n) {
    copy_in_words<uint32_t>(static_cast<uint8_t*>(dst), static_cast<const uint8_t*>(src), n);
    return dst;
}

void* memset(void* dst, int byte, size_type n) {
    auto* d = static_cast<uint8_t*>(dst);
    uint32_t pattern = uint8_t(byte) * 0x01010101u;
    size_type words = n / 4;
    for (size_type i = 0; i < words; ++i, d += 4)
        reinterpret_cast<unaligned<uint32_t>*>(d)->value = pattern;
    for (size_type i = 0; i < n % 4; ++i) d[i] = uint8_t(byte);
    return dst;
}

void copy_from_fs(void* dst, uint16_t far_src, size_type n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_type i = 0; i < n; ++i) d[i] = far::rdfs8(uint16_t(far_src + i));
}

void copy_to_fs(uint16_t far_dst, const void* src, size_type n) {
    auto* s = static_cast<const uint8_t*>(src);
    for (size_type i = 0; i < n; ++i) far::wrfs8(s[i], uint16_t(far_dst + i));
}

#else

// One string move: it carries the kernel's segments (18 MB at boot) at the speed of the
// processor's fast-string copy, twice that of a loop of word moves, in ascending order as
// the placement needs. The direction flag is clear, as at every call of the ABI.
void* memcpy(void* dst, const void* src, size_type n) {
    void* d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

void* memset(void* dst, int byte, size_type n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_type i = 0; i < n; ++i) d[i] = uint8_t(byte);
    return dst;
}

#endif

}  // namespace boot

#if defined(ORVEX_FREESTANDING)
// The compiler emits calls to these for structure copies and clears, and zlib calls them.
extern "C" {
void* memcpy(void* dst, const void* src, size_t n) {
    return boot::memcpy(dst, src, boot::size_type(n));
}
void* memset(void* dst, int byte, size_t n) { return boot::memset(dst, byte, boot::size_type(n)); }
int memcmp(const void* a, const void* b, size_t n) {
    return boot::memcmp(a, b, boot::size_type(n));
}
size_t strlen(const char* s) { return boot::strlen(s); }
}
#endif
