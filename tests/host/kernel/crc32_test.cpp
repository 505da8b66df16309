#include "init/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace boot {
namespace {

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32(0, "", 0), 0u);
    EXPECT_EQ(crc32(0, "123456789", 9), 0xcbf43926u);  // the standard check value
}

TEST(Crc32, AgreesWithZlibAndChains) {
    std::mt19937 gen(7);
    std::vector<uint8_t> data(100003);
    for (auto& b : data) b = uint8_t(gen());
    uint32_t whole = uint32_t(::crc32(0, data.data(), uInt(data.size())));
    EXPECT_EQ(crc32(0, data.data(), data.size()), whole);
    // Sums over pieces chain into the sum over the whole, as over the kernel's segments.
    uint32_t c = crc32(0, data.data(), 1);
    c = crc32(c, data.data() + 1, 4096);
    c = crc32(c, data.data() + 4097, data.size() - 4097);
    EXPECT_EQ(c, whole);
}

}  // namespace
}  // namespace boot
