// What every build tool shares: its refusal, the number format of its messages, and
// reading and writing whole files.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The whole file. One of 4 GiB or more is refused before a byte of it is read: zlib's
// lengths and the image's header fields hold 32 bits.
std::vector<uint8_t> read_file(const std::string& path);

// Writes path.tmp and renames it to path, so that a failed write leaves no partial file
// under either name.
void write_file(const std::string& path, const void* data, size_t size);

}  // namespace boot::tools
