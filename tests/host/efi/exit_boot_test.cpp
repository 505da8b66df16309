// The exit from boot services and the conversion of the memory map into E820 entries.
#include "boot/efi/exit_boot.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/efi/boot_test.h"

namespace boot::testing {
namespace {

// Checks how the stub ends boot services and turns the firmware's memory map into E820 entries.
// The conversion tests need no firmware: they lay descriptors out in host memory, point efi_info
// at them and read the block back. The exit tests run exit_boot against a fake firmware of each
// width, on a low stack, and then compare the recorded calls, exit keys and live pool buffers with
// the block. The fake's map, stride and refusals must be set before exit() is called. Both groups
// take their non-merging descriptors from one helper, so the expected addresses follow from an
// index.
struct Desc {
    uint32_t type;
    uint64_t start, pages;
};
struct Entry {
    uint64_t addr, size;
    uint32_t type;
    // Lets whole vectors be compared in one expectation; the stream operator below makes a
    // mismatch readable.
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    // The stream goes back to decimal before the type is printed, so later output on it is not
    // left in hex.
    return os << std::hex << "{0x" << e.addr << " 0x" << e.size << " " << std::dec << e.type << "}";
}

// A map laid out as firmware hands it over, with a stride larger than the record.
struct Map {
    // A descriptor fills 40 bytes, so each slot keeps 8 bytes of 0xee behind it. A converter that
    // stepped by the record size instead of efi_memdesc_size would read that filler as part of the
    // second descriptor.
    static constexpr uint32_t kStride = 48;
    std::vector<uint8_t> bytes;
    explicit Map(const std::vector<Desc>& descs) : bytes(descs.size() * kStride, 0xee) {
        for (size_t i = 0; i < descs.size(); ++i) {
            efi_memory_descriptor d{descs[i].type, 0, descs[i].start, 0, descs[i].pages, 0};
            std::memcpy(bytes.data() + i * kStride, &d, sizeof d);
        }
    }
    // Stores the address of `bytes`, not a copy, so the Map must outlive the conversion. The
    // address is split into a low and a high half, as efi_info holds it.
    void describe(boot_params* bp) {
        uint64_t address = reinterpret_cast<uint64_t>(bytes.data());
        bp->efi_info.efi_memmap = uint32_t(address);
        bp->efi_info.efi_memmap_hi = uint32_t(address >> 32);
        bp->efi_info.efi_memmap_size = uint32_t(bytes.size());
        bp->efi_info.efi_memdesc_size = kStride;
    }
};

// Reads just the table inside the block. Entries that went into an extension record have to be
// checked through the setup_data chain.
std::vector<Entry> entries(const boot_params* bp) {
    std::vector<Entry> v;
    for (int i = 0; i < bp->e820_entries; ++i)
        v.push_back({bp->e820_map[i].addr, bp->e820_map[i].size, bp->e820_map[i].type});
    return v;
}

// Descriptors that never merge: each one page, a page apart.
std::vector<Desc> apart(size_t n, uint32_t type = EfiConventionalMemory) {
    std::vector<Desc> v;
    for (size_t i = 0; i < n; ++i) v.push_back({type, 0x100000 + i * 0x2000, 1});
    return v;
}

class EfiConvert : public ::testing::Test {
  protected:
    boot_params block{};
    boot_params* bp = &block;
};

TEST_F(EfiConvert, TypesFollowTheTableAndUnknownTypesAreDropped) {
    std::vector<Desc> descs;
    // The 256 MiB between the starts keep neighbours that map to the same E820 type from merging,
    // so each converted descriptor shows up as an entry of its own.
    for (uint32_t t = 0; t <= 16; ++t) descs.push_back({t, 0x10000000ull * (t + 1), 2});
    descs.push_back({0x80000000, 0x1000, 1});
    Map map(descs);
    map.describe(bp);
    ASSERT_EQ(efi_convert_memory_map(bp, 0, 0), EFI_SUCCESS);
    // Indexed by EFI type: type 7 becomes 1, type 9 becomes 3 and type 14 becomes 7. Types 15, 16
    // and 0x80000000 have no place here because they must leave no entry.
    const uint32_t expected[] = {2, 1, 1, 1, 1, 2, 2, 1, 5, 3, 4, 2, 2, 2, 7};
    std::vector<Entry> want;
    for (uint32_t t = 0; t < 15; ++t)
        want.push_back({0x10000000ull * (t + 1), 0x2000, expected[t]});
    EXPECT_EQ(entries(bp), want);
}

TEST_F(EfiConvert, OnlyADirectSuccessorOfTheSameTypeMerges) {
    struct Case {
        const char* name;
        std::vector<Desc> map;
        std::vector<Entry> e820;
    };
    // A range merges when it starts where the last written entry ends and has the same E820 type.
    // Types 7 and 4 both become 1, so 0x1000-0x3000 and 0x3000-0x4000 give one entry of 0x3000
    // bytes. Listed the other way round they stay two, since just the end of the last entry is
    // extended. A dropped descriptor leaves that last entry as it was, so the ranges around it can
    // still meet.
    const Case cases[] = {
        {"RAM types merge", {{7, 0x1000, 2}, {4, 0x3000, 1}}, {{0x1000, 0x3000, 1}}},
        {"the later range first",
         {{4, 0x3000, 1}, {7, 0x1000, 2}},
         {{0x3000, 0x1000, 1}, {0x1000, 0x2000, 1}}},
        {"a dropped type between",
         {{7, 0x1000, 1}, {15, 0x2000, 1}, {2, 0x2000, 1}},
         {{0x1000, 0x2000, 1}}},
        {"a gap", {{7, 0x1000, 1}, {7, 0x3000, 1}}, {{0x1000, 0x1000, 1}, {0x3000, 0x1000, 1}}},
        {"another type",
         {{7, 0x1000, 1}, {9, 0x2000, 1}, {10, 0x3000, 1}},
         {{0x1000, 0x1000, 1}, {0x2000, 0x1000, 3}, {0x3000, 0x1000, 4}}},
        {"reserved kinds merge", {{0, 0, 1}, {5, 0x1000, 1}, {11, 0x2000, 2}}, {{0, 0x4000, 2}}},
        {"an empty map", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the count and entries of the previous case, which the empty map could otherwise
        // appear to have produced.
        block = {};
        Map map(c.map);
        map.describe(bp);
        ASSERT_EQ(efi_convert_memory_map(bp, 0, 0), EFI_SUCCESS);
        EXPECT_EQ(entries(bp), c.e820);
    }
}

TEST_F(EfiConvert, EntriesBeyond128GoIntoARecordAtTheEndOfTheChain) {
    // The boot loader's own chain of two records.
    setup_data first{}, second{};
    first.next = reinterpret_cast<uint64_t>(&second);
    bp->hdr.setup_data = reinterpret_cast<uint64_t>(&first);
    Map map(apart(200));
    map.describe(bp);
    // 200 descriptors less the 128 in the block leave 72. Each entry takes 20 bytes behind a
    // 16-byte header, 1456 bytes in all, while the record's len counts the 1440 bytes of entries
    // alone.
    const uint64_t ext_size = 16 + 20 * 72;
    // The filler makes a header field that the conversion forgot to write visible, above all
    // `next`, which has to be 0 to end the chain.
    std::vector<uint8_t> ext(ext_size, 0xcc);
    ASSERT_EQ(efi_convert_memory_map(bp, reinterpret_cast<uint64_t>(ext.data()), ext_size),
              EFI_SUCCESS);
    EXPECT_EQ(bp->e820_entries, 128);
    EXPECT_EQ(second.next, reinterpret_cast<uint64_t>(ext.data()));
    auto* record = reinterpret_cast<const setup_data*>(ext.data());
    EXPECT_EQ(record->next, 0u);
    EXPECT_EQ(record->type, 1u);
    EXPECT_EQ(record->len, 1440u);
    // The numbering runs on across the two tables: index 127 is the last in the block, and index
    // 128, at 0x200000, is the first in the record.
    for (int i = 0; i < 200; ++i) {
        const e820_entry& e =
            i < 128 ? bp->e820_map[i] : reinterpret_cast<const e820_entry*>(record->data)[i - 128];
        ASSERT_EQ((Entry{e.addr, e.size, e.type}), (Entry{0x100000 + i * 0x2000ull, 0x1000, 1}))
            << i;
    }
}

TEST_F(EfiConvert, AMergeAcrossTheBlocksEndStaysInTheBlock) {
    // Descriptor 128 starts at 0x1fe000 and ends at 0x1ff000, where the next one begins. The full
    // block must therefore still accept a merge into its last slot, which grows to 0x2000 bytes,
    // before an entry is sent to the record.
    std::vector<Desc> descs = apart(128);
    descs.push_back({EfiConventionalMemory, descs.back().start + 0x1000, 1});  // merges
    descs.push_back({EfiConventionalMemory, 0x90000000, 1});                   // the 129th
    Map map(descs);
    map.describe(bp);
    // Holds one entry for each of the two descriptors beyond 128. The merge uses up one of them,
    // so len ends at 20 and not 40.
    std::vector<uint8_t> ext(16 + 20 * 2);
    ASSERT_EQ(efi_convert_memory_map(bp, reinterpret_cast<uint64_t>(ext.data()), ext.size()),
              EFI_SUCCESS);
    EXPECT_EQ(bp->e820_map[127].size, 0x2000u);
    auto* record = reinterpret_cast<const setup_data*>(ext.data());
    EXPECT_EQ(record->len, 20u);
    EXPECT_EQ(reinterpret_cast<const e820_entry*>(record->data)->addr, 0x90000000u);
    // The chain was empty, so the header itself takes the link.
    EXPECT_EQ(bp->hdr.setup_data, reinterpret_cast<uint64_t>(ext.data()));
}

TEST_F(EfiConvert, AMissingOrSmallExtensionIsRefused) {
    Map map(apart(131));
    map.describe(bp);
    // A marker that is no real count: a refused conversion must leave both the entry count and the
    // chain untouched.
    bp->e820_entries = 0x77;
    // 131 descriptors need three entries outside the block, 76 bytes with the header. The size is
    // tested at its edge: 75 bytes are refused and 76 accepted.
    std::vector<uint8_t> ext(16 + 20 * 3);
    EXPECT_EQ(efi_convert_memory_map(bp, 0, 0), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(efi_convert_memory_map(bp, reinterpret_cast<uint64_t>(ext.data()), ext.size() - 1),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(bp->e820_entries, 0x77);
    EXPECT_EQ(bp->hdr.setup_data, 0u);
    EXPECT_EQ(efi_convert_memory_map(bp, reinterpret_cast<uint64_t>(ext.data()), ext.size()),
              EFI_SUCCESS);
}

template <class Param>
class EfiExitBootOf : public EfiBootTestOf<Param> {
  protected:
    using Base = EfiBootTestOf<Param>;
    using Base::fw, Base::new_block, Base::stub;
    boot_params* bp = new_block();
    bool ended = false;

    // Replaces the RAM map of the base fixture, whose SetUp is not called, with 20 separate
    // descriptors. A test may call use_map again before exit().
    void SetUp() override {
        fw.descriptor_size = 48;
        use_map(apart(20));
    }
    void use_map(const std::vector<Desc>& descs) {
        fw.map.clear();
        for (const Desc& d : descs) fw.map.push_back({d.type, d.start, d.pages});
    }
    efi_status exit() {
        // Starts as a value that no test expects, so a status that was never written cannot pass
        // for success.
        efi_status status = 1;
        stub([&] { status = exit_boot(bp, fw.record.image_handle, fw.is64, &ended); });
        return status;
    }
    uint64_t memmap() const {
        return bp->efi_info.efi_memmap | uint64_t(bp->efi_info.efi_memmap_hi) << 32;
    }
    // Every firmware call after the first ExitBootServices.
    std::vector<std::string> calls_after_exit() const {
        // The search stops at the first ExitBootServices, so a second one appears in the result.
        // The result is empty if boot services were never asked to end.
        auto first = std::find(fw.calls.begin(), fw.calls.end(), "ExitBootServices");
        return first == fw.calls.end() ? std::vector<std::string>{}
                                       : std::vector<std::string>(first + 1, fw.calls.end());
    }
};
using EfiExitBoot = EfiExitBootOf<bool>;
EFI_BOTH_WIDTHS(EfiExitBoot);

TEST_P(EfiExitBoot, EndsBootServicesAndDescribesTheFinalMap) {
    ASSERT_EQ(exit(), EFI_SUCCESS);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(boot_fw.exited);
    EXPECT_EQ(fw.calls.back(), "ExitBootServices") << "a firmware call after the exit";
    EXPECT_EQ(boot_fw.exit_keys, std::vector<uint64_t>{fw.map_key});
    const efi_boot_info& info = bp->efi_info;
    // The signature has four characters and no terminator, hence the explicit length.
    EXPECT_EQ(std::string(info.efi_loader_signature, 4), GetParam() ? "EL64" : "EL32");
    EXPECT_EQ(info.efi_systab | uint64_t(info.efi_systab_hi) << 32, fw.system_table);
    EXPECT_EQ(info.efi_memdesc_size, 48u);
    EXPECT_EQ(info.efi_memdesc_version, 1u);
    EXPECT_EQ(info.efi_memmap_size, 20u * 48);
    // The map now belongs to the kernel.
    EXPECT_EQ(fw.pool.count(memmap()), 1u);
    // One live buffer means that attempts at reading the map which were too small have been given
    // back before the exit.
    EXPECT_EQ(fw.pool.size(), 1u);
    EXPECT_EQ(bp->alt_mem_k, 32768u);
    EXPECT_EQ(bp->e820_entries, 20);
    EXPECT_EQ(bp->hdr.setup_data, 0u);
}

TEST_P(EfiExitBoot, AStaleKeyGetsOneMoreTryOnAFreshMap) {
    boot_fw.key_goes_stale = true;
    // Saved beforehand, because the fake changes map_key during the first ExitBootServices.
    const uint64_t first_key = fw.map_key;
    ASSERT_EQ(exit(), EFI_SUCCESS);
    EXPECT_EQ(boot_fw.exit_keys, (std::vector<uint64_t>{first_key, fw.map_key}));
    // efi_info describes the second map, which has the new descriptor, in the first's buffer.
    EXPECT_EQ(bp->efi_info.efi_memmap_size, 21u * 48);
    EXPECT_EQ(fw.pool.size(), 1u);
    EXPECT_EQ(fw.pool.count(memmap()), 1u);
    EXPECT_EQ(bp->e820_entries, 21);
}

TEST_P(EfiExitBoot, ASecondRefusalIsTheAnswer) {
    boot_fw.exit_refusals = 2;
    EXPECT_EQ(exit(), EFI_INVALID_PARAMETER);
    EXPECT_FALSE(ended);
    EXPECT_EQ(boot_fw.exit_keys.size(), 2u);
    // No pool service after a refusal: the map stays where it is.
    EXPECT_EQ(calls_after_exit(), (std::vector<std::string>{"GetMemoryMap", "ExitBootServices"}));
    EXPECT_EQ(fw.pool.size(), 1u);
    // The memory fields are still zero, so a failed exit leaves no converted map in the block.
    EXPECT_EQ(bp->alt_mem_k, 0u);
    EXPECT_EQ(bp->e820_entries, 0);
}

// The map changes, with a new key, between a refused ExitBootServices and the retry, as
// when an event allocates in between. Firmware of UEFI 2.8 and before allows nothing but
// GetMemoryMap and ExitBootServices once ExitBootServices was called: the retry reads the
// map into the buffer of the first attempt, with the extension record allocated before it.
struct RetryCase {
    const char* name;
    uint32_t stride;
    size_t before, after;  // descriptors of the first and of the second map
    efi_status result;
};

class EfiExitBootRetry : public EfiExitBootOf<std::tuple<bool, RetryCase>> {};

TEST_P(EfiExitBootRetry, ReadsTheMapAgainIntoItsBuffer) {
    const RetryCase& c = std::get<1>(GetParam());
    // Refuses the first exit whatever its key, so a retry happens even in the row where the map
    // stays the same.
    boot_fw.exit_refusals = 1;
    fw.descriptor_size = c.stride;
    use_map(apart(c.before));
    fw.before_get_memory_map = [&](int) {
        // The hook runs before each GetMemoryMap. The number of recorded keys tells the retry from
        // the first attempt's reads, which must see the old map; the size check keeps the change
        // from being applied twice.
        if (boot_fw.exit_keys.size() != 1 || fw.map.size() == c.after) return;
        use_map(apart(c.after));
        fw.map_key += 0x10;
    };
    ASSERT_EQ(exit(), c.result);
    // efi_info still names the first attempt's buffer after a failure.
    ASSERT_EQ(fw.pool.count(memmap()), 1u);
    const uint64_t buffer = fw.pool.at(memmap());
    // With 100 descriptors of 48 bytes the buffer must have at least 108 * 48 = 5184 bytes.
    EXPECT_GE(buffer, (c.before + 8) * c.stride) << "no room for eight more descriptors";
    EXPECT_EQ(fw.map_size_offered.back(), buffer) << "not the first attempt's buffer";
    // The larger map does not fit and no new buffer may be allocated now, so the attempt ends
    // after GetMemoryMap, without a second ExitBootServices.
    if (c.result != EFI_SUCCESS) {
        EXPECT_FALSE(ended);
        EXPECT_EQ(calls_after_exit(), std::vector<std::string>{"GetMemoryMap"});
        return;
    }
    EXPECT_EQ(calls_after_exit(), (std::vector<std::string>{"GetMemoryMap", "ExitBootServices"}));
    EXPECT_EQ(boot_fw.exit_keys.back(), fw.map_key);
    EXPECT_EQ(bp->efi_info.efi_memmap_size, c.after * c.stride);
    EXPECT_EQ(bp->e820_entries, std::min<size_t>(c.after, 128));
    EXPECT_EQ(bp->e820_map[std::min<size_t>(c.after, 128) - 1].addr,
              apart(c.after)[std::min<size_t>(c.after, 128) - 1].start);
    if (c.after <= 128) {
        EXPECT_EQ(bp->hdr.setup_data, 0u);
        return;
    }
    auto* ext = reinterpret_cast<const setup_data*>(bp->hdr.setup_data);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->len, 20 * (c.after - 128));
    // The last descriptor has index after - 1, which is after - 129 in the record: with 132
    // descriptors, slot 3.
    EXPECT_EQ(reinterpret_cast<const e820_entry*>(ext->data)[c.after - 129].addr,
              apart(c.after).back().start);
}

// Eight more must fit and nine must not. Sized as in the room cases of the memory map tests, 100
// descriptors of 48 bytes get 4800 + 40 + 384 = 5224 bytes: enough for 108 (5184) but not for 109
// (5232).
const RetryCase kRetryCases[] = {
    {"the same map", 48, 100, 100, EFI_SUCCESS},
    {"one descriptor more", 48, 100, 101, EFI_SUCCESS},
    {"eight more", 48, 100, 108, EFI_SUCCESS},
    {"nine more", 48, 100, 109, EFI_BUFFER_TOO_SMALL},
    // The first buffer of 1320 bytes leaves less than eight descriptors of room.
    {"a small map eight more", 48, 20, 28, EFI_SUCCESS},
    {"a small map nine more", 48, 20, 29, EFI_BUFFER_TOO_SMALL},
    {"40 byte descriptors one more", 40, 20, 21, EFI_SUCCESS},
    // The extension record is allocated for the room before the map needs it.
    {"past 128 eight more", 48, 124, 132, EFI_SUCCESS},
    {"past 128 nine more", 48, 124, 133, EFI_BUFFER_TOO_SMALL},
    {"above 128 one more", 48, 200, 201, EFI_SUCCESS},
    {"above 128 eight more", 48, 200, 208, EFI_SUCCESS},
    {"above 128 nine more", 48, 200, 209, EFI_BUFFER_TOO_SMALL},
    {"above 128 one fewer", 48, 131, 130, EFI_SUCCESS},
};
EFI_BOTH_WIDTHS_OF_ROWS(EfiExitBootRetry, kRetryCases);

TEST_P(EfiExitBoot, MoreThan128EntriesAfterMergingGoAfterTheOptionRoms) {
    use_map(apart(200));
    setup_data rom{};  // a record that is already in the chain
    // Lies in low memory like the block and starts with `next` at 0, so it is the end of the chain
    // to which the new record must be linked.
    auto* low_rom = reinterpret_cast<setup_data*>(low_alloc(sizeof rom));
    *low_rom = rom;
    bp->hdr.setup_data = reinterpret_cast<uint64_t>(low_rom);
    ASSERT_EQ(exit(), EFI_SUCCESS);
    EXPECT_EQ(bp->e820_entries, 128);
    auto* ext = reinterpret_cast<const setup_data*>(low_rom->next);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->type, 1u);
    EXPECT_EQ(ext->len, 72u * 20);
    // Room for the eight more descriptors that a retry may find.
    EXPECT_EQ(fw.pool.at(low_rom->next), 16u + 80 * 20);
    // Slot 71 of the record is descriptor 128 + 71 = 199, the last one.
    EXPECT_EQ(reinterpret_cast<const e820_entry*>(ext->data)[71].addr, 0x100000u + 199 * 0x2000);
    EXPECT_EQ(fw.pool.size(), 2u);  // the map and the record
}

TEST_P(EfiExitBoot, AnExtensionThatMergingMadeNeedlessStaysUnlinked) {
    // The three descriptors added below continue the 127th without a gap and also become RAM, so
    // 130 descriptors shrink to 127 entries. The record is allocated by the descriptor count,
    // before merging shows that the block is enough.
    std::vector<Desc> descs = apart(127);
    descs.push_back({EfiConventionalMemory, descs.back().start + 0x1000, 1});
    descs.push_back({4 /* EfiBootServicesData */, descs.back().start + 0x1000, 1});
    descs.push_back({EfiConventionalMemory, descs.back().start + 0x1000, 1});
    ASSERT_EQ(descs.size(), 130u);
    use_map(descs);
    ASSERT_EQ(exit(), EFI_SUCCESS);
    EXPECT_EQ(bp->e820_entries, 127);
    EXPECT_EQ(bp->hdr.setup_data, 0u);
    EXPECT_EQ(fw.pool.size(), 2u);  // the map and the unused record, not given back
}

TEST_P(EfiExitBoot, FailuresBeforeTheExitGiveTheMapBack) {
    use_map(apart(129));
    // The extension record for the descriptor beyond 128 and the eight of room.
    fw.refuse_pool = [](uint64_t size) { return size == 16 + 20 * 9; };
    EXPECT_EQ(exit(), EFI_ERROR_BIT | 9);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_EQ(fw.count("ExitBootServices"), 0);

    // Lifts the first refusal, so that the second run fails in GetMemoryMap and nowhere else.
    fw.refuse_pool = nullptr;
    fw.get_memory_map_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(exit(), EFI_DEVICE_ERROR);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(fw.pool.empty());
}

}  // namespace
}  // namespace boot::testing
