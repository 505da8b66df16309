// The far-memory fake that the setup tests stand on: every width of boot/setup/far.h, read
// or written, through FS or GS, reaches the same bytes at one address, wrapped at 1 MiB
// while A20 is off as the bus wraps them. The A20 gate's test and the command line read
// through different widths, so a width that wrapped otherwise would pass a gate that fails.
#include "boot/setup/far.h"

#include <cstring>
#include <vector>

#include "tests/host/setup/row_name.h"
#include "tests/host/setup/setup_fixture.h"

namespace boot::testing {
namespace {

struct FarCase {
    const char* name;
    bool a20;
    uint16_t segment, offset;
    uint32_t bytes[4];  // where the four bytes of a word at segment:offset lie
};
void PrintTo(const FarCase& c, std::ostream* os) { *os << c.name; }

const FarCase kFarCases[] = {
    {"below 1 MiB", false, 0x1234, 0x0010, {0x12350, 0x12351, 0x12352, 0x12353}},
    {"A20 off past 1 MiB", false, 0xffff, 0x0210, {0x200, 0x201, 0x202, 0x203}},
    {"A20 on past 1 MiB", true, 0xffff, 0x0210, {0x100200, 0x100201, 0x100202, 0x100203}},
    {"A20 off across 1 MiB", false, 0xffff, 0x000e, {0xffffe, 0xfffff, 0x0, 0x1}},
    {"A20 on across 1 MiB", true, 0xffff, 0x000e, {0xffffe, 0xfffff, 0x100000, 0x100001}},
};

constexpr uint32_t kWord = 0x44332211;

class FarMemory : public SetupTest, public ::testing::WithParamInterface<FarCase> {
  protected:
    void SetUp() override {
        SetupTest::SetUp();
        set_far_a20(GetParam().a20);
        far::set_fs(GetParam().segment);
        far::set_gs(GetParam().segment);
    }
    uint16_t at(int i = 0) const { return uint16_t(GetParam().offset + i); }

    // The word is where the row says, every width reads it back, and nothing else changed.
    void expect_word_in_place() {
        std::vector<uint8_t> expected(kFarMemorySize);
        for (int i = 0; i < 4; ++i) expected[GetParam().bytes[i]] = uint8_t(kWord >> (8 * i));
        EXPECT_EQ(0, std::memcmp(far_memory(), expected.data(), kFarMemorySize));
        EXPECT_EQ(far::rdfs32(at()), kWord);
        EXPECT_EQ(far::rdgs32(at()), kWord);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(far::rdfs8(at(i)), uint8_t(kWord >> (8 * i))) << i;
    }
};

TEST_P(FarMemory, BytesWrittenReachTheWordsPlace) {
    for (int i = 0; i < 4; ++i) far::wrfs8(uint8_t(kWord >> (8 * i)), at(i));
    expect_word_in_place();
}

TEST_P(FarMemory, WordWrittenReachesTheBytesPlace) {
    far::wrfs32(kWord, at());
    expect_word_in_place();
}

INSTANTIATE_TEST_SUITE_P(Addresses, FarMemory, ::testing::ValuesIn(kFarCases), RowName());

}  // namespace
}  // namespace boot::testing
