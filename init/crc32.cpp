/*
 * Computes the reflected CRC-32 that gzip uses, one byte at a time, with a table built at compile
 * time.
 */
#include "init/crc32.h"

namespace boot {

namespace {

struct crc_table {
    uint32_t entry[256];
};

constexpr crc_table make_table() {
    crc_table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xedb88320u : c >> 1;
        t.entry[i] = c;
    }
    return t;
}

constexpr crc_table kTable = make_table();

}  // namespace

uint32_t crc32(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    // This inversion undoes the one on return, so a result passed back as crc continues the sum;
    // start with 0.
    uint32_t c = ~crc;
    for (size_t i = 0; i < length; ++i) c = kTable.entry[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return ~c;
}

}  // namespace boot
