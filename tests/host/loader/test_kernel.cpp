/*
 * Builds synthetic ELF64 kernels and wraps them as gzip members, with an independent zlib inflate
 * to compare against. A segment list goes into make_test_kernel, which sizes the image, fills it
 * with pseudo-random code-like bytes and then lays the headers over the start. The result can go
 * through gzip, which writes header and trailer by hand around a raw deflate stream, and
 * raw_inflate reads such a member back. Equal segments and seed give equal bytes.
 */
#include "tests/host/loader/test_kernel.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "boot/loader/elf.h"

namespace boot::testing {

namespace {

// Copies bytewise because `at` need not be aligned for T. The caller must have sized the vector to
// hold the value.
template <typename T>
void put(bytes& b, uint64_t at, const T& v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// Code-like filler: a few hundred recurring short "instructions", the common ones more
// often, with stray literal bytes and runs of zero padding between them, which deflate
// level 9 shrinks about threefold, like the real kernel.
void fill(uint8_t* p, uint64_t n, uint32_t& state) {
    // Scales the top 24 bits of the state to 0..range-1; the low bits of such a generator repeat
    // quickly. With state >> 8 at 0x800000 and a range of 256 the result is 128.
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return uint32_t((uint64_t(state >> 8) * range) >> 24);
    };
    constexpr uint32_t kTokens = 256;
    uint8_t tokens[kTokens][8];
    uint32_t lengths[kTokens];
    for (uint32_t t = 0; t < kTokens; ++t) {
        // Lengths run from 2 to 7, so a token fits its 8 bytes.
        lengths[t] = 2 + next(6);
        for (uint32_t k = 0; k < lengths[t]; ++k) tokens[t][k] = uint8_t(next(256));
    }
    uint64_t i = 0;
    // Drops bytes past n, so a token or zero run that crosses the end is cut there.
    auto put = [&](uint8_t b) {
        if (i < n) p[i++] = b;
    };
    while (i < n) {
        // The smaller of two draws favours low numbers: token 0 comes up 511 times in 65536, token
        // 255 once.
        uint32_t t = std::min(next(kTokens), next(kTokens));
        for (uint32_t k = 0; k < lengths[t]; ++k) put(tokens[t][k]);
        if (next(16) == 0) put(uint8_t(next(256)));
        if (next(64) == 0)
            for (uint32_t z = next(256); z; --z) put(0);
    }
}

}  // namespace

// Segment 1 ends in memory at 0x1006000, exactly where segment 3 begins, so growing either p_memsz
// or moving segment 3 down makes them overlap. The file bytes end at 0xa000, which becomes the
// image size.
std::vector<test_segment> small_kernel() {
    return {
        {1, 0x1000, 0x1000000, 0x3000, 0x3000},
        {1, 0x5000, 0x1004000, 0x1800, 0x2000},
        {4, 0x5100, 0x1100000, 0x40, 0x40},
        {1, 0x8000, 0x1006000, 0x2000, 0x2000},
    };
}

std::vector<test_segment> full_size_kernel_segments() {
    return {
        {1, 0x200000, 0x1000000, 0xd02000, 0xd02000}, {1, 0x1000000, 0x1e00000, 0x106000, 0x106000},
        {1, 0x1200000, 0x1f06000, 0x15858, 0x15858},  {1, 0x131c000, 0x1f1c000, 0xd9000, 0x1f7000},
        {4, 0xd01f40, 0x1d01f40, 0x54, 0x54},
    };
}

// The filler goes in first, over the whole image, because the headers must overwrite it. Only file
// bytes count towards the size; p_memsz does not.
bytes make_test_kernel(const std::vector<test_segment>& segments, uint32_t seed) {
    uint64_t phoff = sizeof(elf64_header);
    uint64_t size = phoff + segments.size() * sizeof(elf64_phdr);
    for (const auto& s : segments) size = std::max(size, s.offset + s.filesz);
    bytes b(size);
    fill(b.data(), size, seed);

    elf64_header eh{};
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(eh.e_ident, ident, sizeof ident);
    eh.e_type = 2;
    eh.e_machine = 62;
    eh.e_version = 1;
    eh.e_entry = 0x1000000;
    eh.e_phoff = phoff;
    eh.e_ehsize = sizeof(elf64_header);
    eh.e_phentsize = sizeof(elf64_phdr);
    eh.e_phnum = uint16_t(segments.size());
    put(b, 0, eh);
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        elf64_phdr ph{s.type, 5, s.offset, s.paddr, s.paddr, s.filesz, s.memsz, 0x200000};
        put(b, phoff + i * sizeof ph, ph);
    }
    return b;
}

bytes gzip(const bytes& data, const char* name, int level) {
    bytes out = {0x1f, 0x8b, 0x08, uint8_t(name ? 0x08 : 0), 0, 0, 0, 0, 2, 3};
    if (name) {
        std::string n(name);
        for (char c : n) out.push_back(uint8_t(c));
        out.push_back(0);
    }

    z_stream s{};
    // Negative window bits ask zlib for a bare deflate stream, since the gzip header and trailer
    // are written here.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    size_t head = out.size();
    // deflateBound gives room for the worst case, so one call with Z_FINISH must reach
    // Z_STREAM_END.
    out.resize(head + deflateBound(&s, data.size()));
    s.next_in = const_cast<uint8_t*>(data.data());
    s.avail_in = uInt(data.size());
    s.next_out = out.data() + head;
    s.avail_out = uInt(out.size() - head);
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(head + s.total_out);
    deflateEnd(&s);

    uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
    uint32_t isize = uint32_t(data.size());
    // The trailer holds the CRC and then the length, low byte first.
    for (uint32_t v : {crc, isize})
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
    return out;
}

long raw_inflate(const bytes& payload, uint8_t* out, size_t out_size) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) return -1;
    s.next_in = const_cast<uint8_t*>(payload.data() + 10);
    s.avail_in = uInt(payload.size() - 10);
    s.next_out = out;
    s.avail_out = uInt(out_size);
    // Inflation stops at the end of the deflate stream and leaves the 8 trailer bytes unread. An
    // output buffer that is too small yields no Z_STREAM_END and so -1.
    int rc = inflate(&s, Z_FINISH);
    long n = rc == Z_STREAM_END ? long(s.total_out) : -1;
    inflateEnd(&s);
    return n;
}

}  // namespace boot::testing
