// What every build tool shares: its refusal, the number format of its messages, the
// CRC-32, and reading and writing whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace boot::tools {

// A refusal of the build: the message says which relation of the image broke.
struct image_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string hex(uint64_t v);  // 0x and lower-case digits

uint64_t align_up(uint64_t v, uint64_t a);

// The usual CRC-32 (gzip's) of bytes, continuing a sum that ended at crc; any length.
uint32_t crc32_of(std::span<const uint8_t> bytes, uint32_t crc = 0);

// The whole of a regular file. One of 4 GiB or more is refused before a byte of it is
// read: zlib's lengths and the image's header fields hold 32 bits.
std::vector<uint8_t> read_file(const std::string& path);

// Refuses unless the file at path holds exactly bytes, read back whole: its length and
// CRC-32.
void check_file_holds(const std::string& path, std::span<const uint8_t> bytes);

// Writes a temporary file of a unique name beside path, reads it back, and renames it to
// path: a failed or damaged write leaves no partial file under either name, and two
// builds writing one output do not share a temporary file.
void write_file(const std::string& path, const void* data, size_t size);

}  // namespace boot::tools
