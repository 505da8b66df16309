/*
 * Drives memory_detect() with scripted BIOS handlers and checks its return value and what it
 * leaves in setup_boot_params. The handlers assigned to fake_bios().service copy the request
 * registers, fill in an answer for the one call they serve and return every other request
 * unchanged. They only ever clear the carry flag, so an unanswered call counts as failed because
 * the request itself arrives with carry set. SetupTest zeroes the results and the fakes before
 * each test.
 */
#include "boot/setup/memory.h"

#include <vector>

#include "tests/host/setup/row_name.h"
#include "tests/host/setup/setup_fixture.h"

namespace boot::testing {
namespace {

// The four bytes are the ASCII letters S, M, A, P: the caller sends them in EDX and the BIOS
// echoes them in EAX.
constexpr uint32_t SMAP = 0x534d4150;

// A BIOS memory map: entry i is answered on the i-th E820 call.
struct E820Bios {
    std::vector<e820_entry> ranges;
    // Serves as both the index of the next range and the continuation value expected in EBX.
    int calls = 0;
    int lose_signature_at = -1;  // call number (0-based) that answers EAX = 0
    bios_regs operator()(uint8_t int_no, const bios_regs& in) {
        bios_regs out = in;
        if (int_no != 0x15 || in.eax != 0xe820) return out;
        // The request as the BIOS documents it.
        EXPECT_EQ(in.ecx, 20u);
        EXPECT_EQ(in.edx, SMAP);
        EXPECT_EQ(in.es, fake_machine().ds);
        EXPECT_EQ(in.di, near_offset(&e820_buffer));
        EXPECT_EQ(in.ebx, uint32_t(calls));  // our continuation values are 0, 1, 2...
        int i = calls++;
        // at() throws if the caller asks again after the last range, and for an empty list on the
        // first call.
        e820_buffer = ranges.at(size_t(i));
        out.eflags &= ~X86_EFLAGS_CF;
        out.eax = i == lose_signature_at ? 0 : SMAP;
        out.ecx = 20;
        // EBX = 0 marks the last range: with five ranges, calls 0 to 3 return 1 to 4 and call 4
        // returns 0.
        out.ebx = size_t(i) + 1 < ranges.size() ? uint32_t(i) + 1 : 0;
        return out;
    }
};

// Makes neighbouring entries differ in every field, so a skipped or repeated one shows up. Entry
// 5, for example, has address 0x500000, size 0x6000 and type 2.
std::vector<e820_entry> ranges(int n) {
    std::vector<e820_entry> v;
    for (int i = 0; i < n; ++i)
        v.push_back({uint64_t(i) << 20, 0x1000 * uint64_t(i + 1), uint32_t(1 + i % 4)});
    return v;
}

bool same(const e820_entry& a, const e820_entry& b) {
    return a.addr == b.addr && a.size == b.size && a.type == b.type;
}

class MemoryTest : public SetupTest {};

TEST_F(MemoryTest, E820OneRangeOneCall) {
    E820Bios bios{ranges(1)};
    // std::ref makes the service use this very object; a copy would do the counting itself and
    // leave bios.calls at 0.
    fake_bios().service = std::ref(bios);
    EXPECT_EQ(memory_detect(), 0);
    EXPECT_EQ(bios.calls, 1);
    EXPECT_EQ(setup_boot_params.e820_entries, 1);
    EXPECT_TRUE(same(setup_boot_params.e820_map[0], bios.ranges[0]));
}

// The 128th answer still carries EBX = 128, so it is the entry limit that ends the loop and not
// the end of the list.
TEST_F(MemoryTest, E820StopsAt128Calls) {
    E820Bios bios{ranges(130)};
    fake_bios().service = std::ref(bios);
    EXPECT_EQ(memory_detect(), 0);
    EXPECT_EQ(bios.calls, 128);
    EXPECT_EQ(setup_boot_params.e820_entries, 128);
    for (int i = 0; i < 128; ++i)
        EXPECT_TRUE(same(setup_boot_params.e820_map[i], bios.ranges[size_t(i)])) << i;
}

TEST_F(MemoryTest, E820SignatureLostDiscardsTheMap) {
    E820Bios bios{ranges(5)};
    // Call 2 clears carry and fills the buffer, yet its missing signature also drops the two
    // entries already taken.
    bios.lose_signature_at = 2;
    fake_bios().service = std::ref(bios);
    EXPECT_EQ(memory_detect(), -1);  // and E801, AH=0x88 answer nothing
    EXPECT_EQ(bios.calls, 3);
    EXPECT_EQ(setup_boot_params.e820_entries, 0);
}

// The third call leaves carry set but still returns the signature, which separates a normal end of
// list from the discard case.
TEST_F(MemoryTest, E820CarryEndsTheListKeepingWhatCame) {
    int calls = 0;
    fake_bios().service = [&](uint8_t int_no, const bios_regs& in) {
        bios_regs out = in;
        if (int_no == 0x15 && in.eax == 0xe820) {
            out.eax = SMAP;
            out.ebx = 7;  // never says "last"
            // calls is already incremented inside the branch, so the two addresses are 1 << 32 and
            // 2 << 32.
            if (calls++ < 2) {
                // A BIOS that writes only the address and size: the type stays from
                // before (the buffer is never cleared between calls).
                e820_buffer.addr = uint64_t(calls) << 32;
                e820_buffer.size = 0x1000;
                if (calls == 1) e820_buffer.type = E820_ACPI;
                out.eflags &= ~X86_EFLAGS_CF;
            }
        }
        return out;
    };
    memory_detect();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(setup_boot_params.e820_entries, 2);
    EXPECT_EQ(setup_boot_params.e820_map[1].addr, 2ull << 32);
    EXPECT_EQ(setup_boot_params.e820_map[1].type, uint32_t(E820_ACPI));
}

struct E801Case {
    const char* name;
    bool carry;
    // AX and CX count KiB between 1 and 16 MiB; BX and DX count 64 KiB blocks above 16 MiB.
    uint16_t ax, bx, cx, dx;
    uint32_t alt_mem_k;
};

class E801Answer : public MemoryTest, public ::testing::WithParamInterface<E801Case> {};

TEST_P(E801Answer, E801Sizes) {
    const E801Case& c = GetParam();
    int e801_calls = 0;
    fake_bios().service = [&](uint8_t int_no, const bios_regs& in) {
        bios_regs out = in;
        if (int_no == 0x15 && in.ax == 0xe801) {
            ++e801_calls;
            out.ax = c.ax;
            out.bx = c.bx;
            out.cx = c.cx;
            out.dx = c.dx;
            if (!c.carry) out.eflags &= ~X86_EFLAGS_CF;
        }
        return out;
    };
    // E820 and AH=0x88 stay unanswered here, so E801 alone decides the result. More than 15360 KiB
    // is refused even with carry clear.
    EXPECT_EQ(memory_detect(), c.carry || c.ax > 15360 ? -1 : 0);
    EXPECT_EQ(e801_calls, 1);
    EXPECT_EQ(setup_boot_params.alt_mem_k, c.alt_mem_k);
}

// Only a full 15360 KiB lets the upper blocks count: 15360 + 256 * 64 = 31744. With 0x2000 the
// result stays 8192 and the blocks are ignored. A nonzero DX alone selects the CX/DX pair, so CX =
// 0 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, E801Answer,
    ::testing::Values(E801Case{"15 MiB and 256 blocks", false, 15360, 256, 0, 0, 31744},
                      E801Case{"CX/DX win when CX is set", false, 0x3c00, 0, 8192, 0, 8192},
                      E801Case{"CX/DX win when DX is set", false, 0x1000, 0x10, 0, 0x20, 0},
                      E801Case{"more than 15 MiB below 16 MiB", false, 0x3c01, 5, 0, 0, 0},
                      E801Case{"a hole below 16 MiB hides what is above", false, 0x2000, 0x0100, 0,
                               0, 8192},
                      E801Case{"carry", true, 15360, 256, 0, 0, 0}),
    RowName());

struct CarryCase {
    const char* name;
    bool carry;
};

class Ah88Answer : public MemoryTest, public ::testing::WithParamInterface<CarryCase> {};

TEST_P(Ah88Answer, Ah88StoresAxWhateverTheCarry) {
    const bool carry = GetParam().carry;
    fake_bios().service = [&](uint8_t int_no, const bios_regs& in) {
        bios_regs out = in;
        if (int_no == 0x15 && in.ah == 0x88) {
            // Differs from the 0x8800 left by an untouched request, so finding it in ext_mem_k
            // proves the answer was stored; carry changes only the return value.
            out.ax = 0xfc00;
            if (!carry) out.eflags &= ~X86_EFLAGS_CF;
        }
        return out;
    };
    EXPECT_EQ(memory_detect(), carry ? -1 : 0);
    EXPECT_EQ(setup_boot_params.screen_info.ext_mem_k, 0xfc00);
}

INSTANTIATE_TEST_SUITE_P(Carry, Ah88Answer,
                         ::testing::Values(CarryCase{"carry clear", false},
                                           CarryCase{"carry set", true}),
                         RowName());

TEST_F(MemoryTest, NothingAnswersAllThreeAskedInOrder) {
    EXPECT_EQ(memory_detect(), -1);
    const auto calls = fake_bios().service_calls();
    // ASSERT stops the test here, since the indexing below needs three recorded calls.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].in.eax, 0xe820u);
    EXPECT_EQ(calls[1].in.ax, 0xe801);
    EXPECT_EQ(calls[2].in.ah, 0x88);
    for (const auto& c : calls) EXPECT_EQ(c.int_no, 0x15);
    EXPECT_EQ(setup_boot_params.e820_entries, 0);
    EXPECT_EQ(setup_boot_params.alt_mem_k, 0u);
    // A BIOS that leaves AX alone: the request value is stored.
    EXPECT_EQ(setup_boot_params.screen_info.ext_mem_k, 0x8800);
}

}  // namespace
}  // namespace boot::testing
