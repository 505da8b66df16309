/*
 * Reads a kernel's ELF64 file into a list of segments, sums their file bytes and checks whether
 * they can be placed by a forward copy. parse_elf64 does the bounds checks; segments_crc32 makes
 * none, so it must get the same bytes that the kernel_file was parsed from. Failures are thrown as
 * std::runtime_error, while a broken placement rule comes back as text.
 */
#include "boot/tools/elf_segments.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "boot/tools/forward_copy.h"

namespace boot::tools {

namespace {

// ELF64 file and program headers (System V ABI, x86-64 supplement): the fields read.
constexpr size_t kEhdrSize = 64;
constexpr size_t kPhdrSize = 56;

// Makes no bounds check: the caller must have shown that at + sizeof(T) lies inside f. memcpy
// allows unaligned offsets.
template <typename T>
T get(const std::vector<uint8_t>& f, uint64_t at) {
    T v;
    std::memcpy(&v, f.data() + at, sizeof v);
    return v;
}

// Subtracts instead of adding so that huge values cannot wrap: with size 100, at 90 and len 10
// fit, len 11 does not.
bool fits(uint64_t at, uint64_t len, uint64_t size) { return at <= size && len <= size - at; }

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

kernel_file parse_elf64(const std::vector<uint8_t>& f) {
    // The size check comes first because the header fields below are read unchecked. The literal
    // is split because the E would otherwise be taken as part of the hex escape.
    if (f.size() < kEhdrSize || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0)
        throw std::runtime_error("not an ELF file");
    if (f[4] != 2 || f[5] != 1) throw std::runtime_error("not a little-endian ELF64 file");
    if (get<uint16_t>(f, 0x10) != 2 || get<uint16_t>(f, 0x12) != 62)
        throw std::runtime_error("not an x86-64 executable");
    uint64_t phoff = get<uint64_t>(f, 0x20);
    uint16_t phentsize = get<uint16_t>(f, 0x36);
    uint16_t phnum = get<uint16_t>(f, 0x38);
    if (phentsize != kPhdrSize) throw std::runtime_error("program headers are not 56 bytes");
    // Covers the reads in the loop below. A file with no program headers passes if phoff is inside
    // it or at its end.
    if (!fits(phoff, uint64_t(phnum) * kPhdrSize, f.size()))
        throw std::runtime_error("program headers lie outside the file");

    kernel_file elf{get<uint64_t>(f, 0x18), {}};
    for (unsigned i = 0; i < phnum; ++i) {
        uint64_t at = phoff + uint64_t(i) * kPhdrSize;
        kernel_segment s{get<uint32_t>(f, at),        get<uint32_t>(f, at + 4),
                      get<uint64_t>(f, at + 8),    get<uint64_t>(f, at + 0x10),
                      get<uint64_t>(f, at + 0x18), get<uint64_t>(f, at + 0x20),
                      get<uint64_t>(f, at + 0x28)};
        // Only loadable segments are checked, so the offset of another type must not be followed
        // without a check of its own.
        if (s.type == kPtLoad && !fits(s.offset, s.filesz, f.size()))
            throw std::runtime_error("segment " + std::to_string(i) + " lies outside the file");
        elf.segments.push_back(s);
    }
    return elf;
}

uint32_t segments_crc32(const std::vector<uint8_t>& file, const kernel_file& elf) {
    uLong crc = ::crc32(0, nullptr, 0);
    for (const kernel_segment& s : elf.segments) {
        if (s.type != kPtLoad) continue;
        const uint8_t* p = file.data() + s.offset;
        for (uint64_t left = s.filesz; left;) {
            // zlib's length is a 32-bit uInt, so a large segment goes in steps of 1 GiB.
            uInt n = left > (1u << 30) ? (1u << 30) : uInt(left);
            crc = ::crc32(crc, p, n);
            p += n;
            left -= n;
        }
    }
    return uint32_t(crc);
}

std::string forward_copy_fault(const kernel_file& elf, uint64_t link_address) {
    // Passing the vector selects the template in forward_copy.h; passing elf would call this
    // function again.
    return forward_copy_fault(elf.segments, link_address);
}

}  // namespace boot::tools
