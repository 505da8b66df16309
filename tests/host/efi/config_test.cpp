// The configuration record, its set-up from the firmware's tables and the call layer.
#include "boot/efi/config.h"

#include <cstring>

#include "tests/host/efi/efi_test.h"

namespace boot::testing {
namespace {

// The top hex digit moves to bits 60 to 63 and the other 28 bits keep their place: 0x7fffffff
// splits into 7 and 0x0fffffff and becomes 0x700000000fffffff. The rows with 7 and 0xf show that
// four bits move, not the error bit alone.
TEST(EfiWidenStatus, MovesTheTopFourBitsToTheTopOfSixtyFour) {
    struct Case {
        uint32_t status;
        uint64_t widened;
    };
    for (Case c : {Case{0x80000005, 0x8000000000000005},
                   {0x80000002, 0x8000000000000002},
                   {0x00000004, 4},
                   {0, 0},
                   {0xf0000001, 0xf000000000000001},
                   {0x7fffffff, 0x700000000fffffff},
                   {0x8000000e, 0x800000000000000e}})
        EXPECT_EQ(efi_widen_status(c.status), c.widened) << std::hex << c.status;
}

// A direct call would convert the argument to uint32_t first, so the function is called through a
// type that takes 64 bits, which lets the test fill the whole argument register.
TEST(EfiWidenStatus, OnlyTheLowHalfOfTheRegisterCounts) {
    // The thunk hands over a register whose upper half is not the firmware's.
    auto widen =
        reinterpret_cast<uint64_t (*)(uint64_t)>(reinterpret_cast<void (*)()>(efi_widen_status));
    EXPECT_EQ(widen(0xffffffff00000000), 0u);
    EXPECT_EQ(widen(0x1234567880000005), 0x8000000000000005);
}

// Tables built here word by word at the positions of the UEFI specification, each word
// distinct, so a read at any other position or width yields a value no field expects.
struct Positions {
    // Byte offsets from the start of the table, which begins with a header of 0x18 bytes on both
    // widths.
    size_t pos64, pos32;
    // A pointer to member, so that one loop can fill or check the fields by way of record.*field.
    uint64_t efi_config_record::*field;
};
// The two offsets of a row name the same slot: 0x98 is 0x18 + 16 * 8 and 0x58 is 0x18 + 16 * 4. A
// new row has to satisfy both sums.
const Positions kBootServices[] = {
    {0x28, 0x20, &efi_config_record::AllocatePages},
    {0x30, 0x24, &efi_config_record::FreePages},
    {0x38, 0x28, &efi_config_record::GetMemoryMap},
    {0x40, 0x2c, &efi_config_record::AllocatePool},
    {0x48, 0x30, &efi_config_record::FreePool},
    {0x98, 0x58, &efi_config_record::HandleProtocol},
    {0xb0, 0x64, &efi_config_record::LocateHandle},
    {0xe8, 0x80, &efi_config_record::ExitBootServices},
};

class EfiConfigSetup : public EfiTest {
  protected:
    // Both tables come from low memory because put() keeps four bytes of an address for 32-bit
    // firmware, and the system table has to point to bs.
    uint8_t* st = low_alloc(0x100);
    uint8_t* bs = low_alloc(0x200);
    alignas(8) efi_config_record record{};

    // Writes one word of the firmware's width. A 32-bit table gets the low four bytes, so the
    // neighbouring slot stays intact.
    void put(uint8_t* table, size_t pos, uint64_t value) {
        if (GetParam())
            std::memcpy(table + pos, &value, 8);
        else
            std::memcpy(table + pos, &value, 4);
    }
    // Distinct for each slot, 0x1000, 0x1010 and so on, and far from the filler that starts at
    // 0xb5000000.
    uint64_t slot_value(size_t i) { return 0x1000 + 0x10 * i; }

    // The filler goes in first and the meaningful words overwrite it; in the other order it would
    // wipe out the signature and the pointers.
    void SetUp() override {
        size_t word = GetParam() ? 8 : 4;
        for (size_t pos = 0; pos < 0x100; pos += word) put(st, pos, 0x51000000 + pos);
        for (size_t pos = 0; pos < 0x200; pos += word) put(bs, pos, 0xb5000000 + pos);
        for (size_t i = 0; i < std::size(kBootServices); ++i)
            put(bs, GetParam() ? kBootServices[i].pos64 : kBootServices[i].pos32, slot_value(i));
        uint64_t signature = EFI_SYSTEM_TABLE_SIGNATURE;
        // The signature has eight bytes on both widths, so it bypasses put(), which would store
        // half of it for 32-bit firmware.
        std::memcpy(st, &signature, 8);
        put(st, GetParam() ? 0x40 : 0x2c, 0xc0c0);  // ConOut
        put(st, GetParam() ? 0x60 : 0x3c, reinterpret_cast<uint64_t>(bs));
        record.image_handle = 0x1111;
        record.system_table = reinterpret_cast<uint64_t>(st);
        record.call = fw.record.call;
        record.is64 = GetParam();
    }
};

TEST_P(EfiConfigSetup, ReadsEveryServiceAtItsPositionForTheWidth) {
    ASSERT_EQ(efi_config_setup(&record), EFI_SUCCESS);
    EXPECT_EQ(efi_config_get(), &record);
    EXPECT_EQ(efi_active_config, &record);
    EXPECT_EQ(efi_sys_table, record.system_table);
    EXPECT_EQ(record.text_output, 0xc0c0u);
    for (size_t i = 0; i < std::size(kBootServices); ++i)
        EXPECT_EQ(record.*kBootServices[i].field, slot_value(i)) << "boot service " << i;
    EXPECT_EQ(record.image_handle, 0x1111u);
    EXPECT_EQ(record.is64, GetParam());

    // A second set-up of the same record must succeed and leave its bytes as they were.
    efi_config_record first = record;
    ASSERT_EQ(efi_config_setup(&record), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(&first, &record, sizeof record), 0) << "a second set-up changed it";
}

// The record becomes the active one before the signature is checked, so a non-null active
// configuration does not prove that set-up succeeded.
TEST_P(EfiConfigSetup, WrongSignatureFillsNothingButIsActiveAlready) {
    // One bit of the eighth byte changes. A comparison of the first four bytes alone would still
    // accept the table.
    st[7] ^= 0x20;  // "IBI Syst"
    record.text_output = 0x7e7e;
    // Non-zero marks in the fields, so that even a write of zero would show in the comparison
    // below.
    for (const Positions& p : kBootServices) record.*p.field = 0x5e5e;
    efi_config_record before = record;
    EXPECT_NE(efi_config_setup(&record), EFI_SUCCESS);
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0);
    EXPECT_EQ(efi_active_config, &record);
    EXPECT_EQ(efi_sys_table, record.system_table);
}

EFI_BOTH_WIDTHS(EfiConfigSetup);

// --- the call layer

using EfiCallLayer = EfiTest;

// On 32-bit firmware efi_u64 passes the low word first: 0x100000002 becomes 2, 1. The plain 7
// takes a single word on both widths.
TEST_P(EfiCallLayer, Uint64ArgumentIsTwoWordsForThirtyTwoBitFirmware) {
    stub([&] { efi_call_service(fw.probe_service(), efi_u64(0x100000002), uint64_t(7)); });
    ASSERT_EQ(fw.probe_calls.size(), 1u);
    if (GetParam())
        EXPECT_EQ(fw.probe_calls[0], (std::vector<uint64_t>{0x100000002, 7, 0, 0, 0, 0}));
    else
        EXPECT_EQ(fw.probe_calls[0], (std::vector<uint64_t>{2, 1, 7, 0, 0, 0}));
}

// 32-bit firmware writes four bytes. Had the variable not been cleared first, the result would be
// 0xaaaaaaaa00001234.
TEST_P(EfiCallLayer, OutputIsClearedBeforeTheFirmwareWritesItsWidth) {
    fw.probe = [&](const std::vector<uint64_t>& args) {
        fw.write_uintn(args[0], 0x1234);
        return 0;
    };
    uint64_t result = 0;
    stub([&] {
        uint64_t var = 0xaaaaaaaaaaaaaaaa;  // on the stub's stack, where 32-bit firmware reaches
        efi_call_service(fw.probe_service(), efi_out(&var));
        result = var;
    });
    EXPECT_EQ(result, 0x1234u);
}

TEST_P(EfiCallLayer, StatusArrivesInItsSixtyFourBitForm) {
    fw.probe = [&](const std::vector<uint64_t>&) { return fw.narrow(EFI_BUFFER_TOO_SMALL); };
    efi_status status = 0;
    stub([&] { status = efi_call_service(fw.probe_service()); });
    EXPECT_EQ(status, 0x8000000000000005u);
}

// With 64-bit firmware six words pass and a seventh is refused even when it is zero. With 32-bit
// firmware five words pass, and further ones are accepted if they are zero.
TEST_P(EfiCallLayer, ArgumentsTheEntryCannotDeliverMakeNoCall) {
    efi_status six_words = 0, seven_words = 0, zero_tail = 0;
    stub([&] {
        six_words = efi_call_service(fw.probe_service(), 1ull, 2ull, 3ull, 4ull, 5ull, 6ull);
        seven_words =
            efi_call_service(fw.probe_service(), 1ull, 2ull, 3ull, 4ull, 5ull, 6ull, 7ull);
        // Beyond the fifth word only zeros, which the thunk's argument area supplies.
        zero_tail = efi_call_service(fw.probe_service(), 1ull, 2ull, 3ull, 4ull, 5ull, 0ull, 0ull);
    });
    EXPECT_EQ(seven_words, EFI_INVALID_PARAMETER);
    if (GetParam()) {
        EXPECT_EQ(six_words, EFI_SUCCESS);
        EXPECT_EQ(zero_tail, EFI_INVALID_PARAMETER);
        // One of the three attempts reached the probe, so the refused ones returned their status
        // without a call.
        EXPECT_EQ(fw.probe_calls.size(), 1u);
        EXPECT_EQ(fw.probe_calls[0], (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    } else {
        EXPECT_EQ(six_words, EFI_INVALID_PARAMETER);
        EXPECT_EQ(zero_tail, EFI_SUCCESS);
        EXPECT_EQ(fw.probe_calls.size(), 1u);
    }
}

TEST_P(EfiCallLayer, HandlesAreOnePointerWide) {
    uint8_t* buffer = low_alloc(32);
    for (int i = 0; i < 32; ++i) buffer[i] = uint8_t(i);
    uint64_t second = 0, size = 0;
    stub([&] {
        second = efi_handle_at(reinterpret_cast<uint64_t>(buffer), 1);
        size = efi_handle_size();
    });
    EXPECT_EQ(size, GetParam() ? 8u : 4u);
    // Handle 1 starts at byte 8 or at byte 4. Read in little-endian order, the 32-bit one is
    // widened with zeros.
    EXPECT_EQ(second, GetParam() ? 0x0f0e0d0c0b0a0908u : 0x07060504u);
}

EFI_BOTH_WIDTHS(EfiCallLayer);

}  // namespace
}  // namespace boot::testing
