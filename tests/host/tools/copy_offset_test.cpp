#include <gtest/gtest.h>
#include <zlib.h>

#include "boot/layout.h"
#include "boot/tools/payload_facts.h"
#include "tests/host/tools/fixtures.h"

namespace boot::tools::testing {
namespace {

// Inflates the payload the way the loader does (stored blocks then copy forward between
// overlapping ranges, as they do in the loader's copy): the payload lies copy_offset + 0x3b4
// above the output, one inflate call with unbounded output. True when the result is
// the original kernel.
bool inflates_in_place(const bytes& gz, const bytes& kernel, uint64_t copy_offset) {
    const uint64_t input_at = copy_offset + LOADER_PAYLOAD_OFFSET;
    bytes memory(std::max<uint64_t>(input_at + gz.size(), kernel.size()) + 64, 0xee);
    std::copy(gz.begin(), gz.end(), memory.begin() + input_at);
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = memory.data() + input_at + 10;
    zs.avail_in = uInt(gz.size() - 10);
    zs.next_out = memory.data();
    zs.avail_out = uInt(memory.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    inflateEnd(&zs);
    return rc == Z_STREAM_END && zs.total_out == kernel.size() &&
           std::equal(kernel.begin(), kernel.end(), memory.begin());
}

struct kind {
    const char* name;
    bytes body;
};

std::vector<kind> kinds() {
    bytes mixed = random_bytes(60000);
    mixed.resize(400000, 0);  // incompressible first, then a long run: the lead peaks late
    bytes text;
    for (int i = 0; i < 20000; ++i)
        for (char c : std::string("segment ") + std::to_string(i * 7919 % 1000) + "\n")
            text.push_back(uint8_t(c));
    return {{"random", random_bytes(200000)},
            {"zeros", bytes(300000, 0)},
            {"mixed", mixed},
            {"text", text}};
}

TEST(CopyOffset, KeepsInPlaceInflationIntact) {
    for (const auto& k : kinds()) {
        bytes kernel = kernel_elf(k.body);
        bytes gz = gzip(kernel);
        payload_facts f = inspect_payload(gz, "payload");
        EXPECT_EQ(f.inflated_size, kernel.size()) << k.name;
        EXPECT_EQ(f.compressed_size, gz.size()) << k.name;
        EXPECT_EQ(f.kernel_extent, k.body.size() + 0x3000) << k.name;

        uint64_t chosen = choose_copy_offset(f);
        EXPECT_EQ(chosen % 4096, 0u) << k.name;
        EXPECT_GE(chosen + LOADER_PAYLOAD_OFFSET + gz.size(), kernel.size()) << k.name;
        EXPECT_TRUE(inflates_in_place(gz, kernel, chosen)) << k.name;
        EXPECT_TRUE(inflates_in_place(gz, kernel, minimum_copy_offset(f))) << k.name;
    }
}

TEST(CopyOffset, TooSmallAnOffsetLetsInflationOvertakeThePayload) {
    bytes kernel = kernel_elf(bytes(300000, 0));
    bytes gz = gzip(kernel);
    uint64_t needed = minimum_copy_offset(inspect_payload(gz, "payload"));
    ASSERT_GT(needed, 200000u);
    EXPECT_FALSE(inflates_in_place(gz, kernel, needed / 4));
}

}  // namespace
}  // namespace boot::tools::testing
