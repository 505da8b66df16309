// The usual CRC-32 (reflected polynomial 0xedb88320, initial and final inversion), with
// zlib's chaining convention: crc32(crc32(0, a), b) is the sum over a followed by b.
#pragma once

#include "boot/base.h"

namespace boot {

uint32_t crc32(uint32_t crc, const void* data, size_t length);

}  // namespace boot
