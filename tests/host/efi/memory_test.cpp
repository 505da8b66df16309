// The memory map, the two page allocators, freeing and the move of the image.
#include "boot/efi/memory.h"

#include <cstring>

#include "tests/host/efi/efi_test.h"

namespace boot::testing {
namespace {

// Runs the stub's memory functions against a fake firmware of each width: reading the map,
// allocating low and high pages, freeing them and moving the image. A test first sets the fake's
// map, stride and refusals, then makes its calls inside stub(), which activates the fake and
// switches to a stack below 4 GiB. Afterwards it checks the answer together with the fake's
// records of buffers, page runs and calls, so leaks and needless requests count as failures too.
// The allocator cases are tables that go through one shared check.
constexpr uint32_t kFree = EfiConventionalMemory;
constexpr uint32_t kLoaderCode = 1;
constexpr uint32_t kBootData = 4;

using EfiMemoryMap = EfiTest;

TEST_P(EfiMemoryMap, MapThatGrowsBetweenSizeQueryAndReadIsAskedAgain) {
    // Each range has 16 pages and ends where the next begins. The 40 descriptors need 1600 bytes,
    // more than the first buffer of 1320.
    for (int i = 0; i < 40; ++i) fw.map.push_back({kFree, 0x100000 + i * 0x10000ull, 16});
    // The buffers allocated for the second attempt add descriptors to the map.
    fw.before_get_memory_map = [&](int attempt) {
        // Attempts count from 0, so the map grows just before the second read. Its 1640 bytes were
        // enough for 40 descriptors but not for the 1800 bytes of 45, which forces a third read
        // with 1840.
        if (attempt == 1)
            for (int i = 0; i < 5; ++i) fw.map.push_back({kBootData, 0x8000000 + i * 0x1000ull, 1});
    };
    uint64_t map = 0, size = 0, desc = 0, key = 0;
    uint32_t version = 0;
    efi_status status = 1;
    stub([&] {
        // The sizes are passed on to the firmware: they live on the stub's stack.
        uint64_t s = 0, d = 0;
        status = efi_read_memory_map(&map, &s, &d, &version, &key);
        size = s, desc = d;
    });
    ASSERT_EQ(status, EFI_SUCCESS);
    // 32 descriptors and a spare, then each size the firmware asked for plus a spare.
    EXPECT_EQ(fw.map_size_offered, (std::vector<uint64_t>{1320, 40 * 40 + 40, 45 * 40 + 40}));
    EXPECT_EQ(size, 45u * 40);
    EXPECT_EQ(desc, 40u);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(key, fw.map_key);
    // Of the three buffers allocated, just the one handed to the caller may still be live.
    ASSERT_EQ(fw.pool.size(), 1u) << "the buffers of the refused attempts stay allocated";
    EXPECT_EQ(fw.pool.begin()->first, map);
}

TEST_P(EfiMemoryMap, FailuresLeaveTheCallerNoBuffer) {
    fw.map.push_back({kFree, 0x100000, 16});
    fw.get_memory_map_status = EFI_DEVICE_ERROR;
    efi_status broken = 0, refused = 0;
    stub([&] {
        uint64_t map = 0, size = 0, desc = 0;
        // The version and the key are optional outputs; null is passed for both.
        broken = efi_read_memory_map(&map, &size, &desc, nullptr, nullptr);
        // From here each pool request fails, so the second read ends before it reaches
        // GetMemoryMap. That is why the count below stays at 1 for both reads.
        fw.refuse_pool = [](uint64_t) { return true; };
        refused = efi_read_memory_map(&map, &size, &desc, nullptr, nullptr);
    });
    EXPECT_EQ(broken, EFI_DEVICE_ERROR);
    EXPECT_EQ(refused, EFI_ERROR_BIT | 9);
    EXPECT_EQ(fw.count("GetMemoryMap"), 1);
    EXPECT_TRUE(fw.pool.empty());
}

EFI_BOTH_WIDTHS(EfiMemoryMap);

// A read that leaves room for eight more descriptors of the size that the firmware reports.
struct RoomCase {
    const char* name;
    uint32_t stride;
    int descriptors;
    // The last value is also the buffer size that the caller must get back.
    std::vector<uint64_t> offered;  // the buffer of each GetMemoryMap
};

class EfiMemoryMapRoom : public EfiTestOf<std::tuple<bool, RoomCase>> {};

TEST_P(EfiMemoryMapRoom, AsksAgainUntilTheRoomIsThere) {
    const RoomCase& c = std::get<1>(GetParam());
    fw.descriptor_size = c.stride;
    for (int i = 0; i < c.descriptors; ++i) fw.map.push_back({kFree, 0x100000 + i * 0x10000ull, 1});
    uint64_t map = 0, size = 0, buffer = 0;
    efi_status status = 1;
    stub([&] {
        // The three sizes are locals of the body, so they lie on the low stack that 32-bit
        // firmware can reach; they are copied out afterwards.
        uint64_t s = 0, d = 0, b = 0;
        status = efi_read_memory_map(&map, &s, &d, nullptr, nullptr, &b, 8);
        size = s, buffer = b;
    });
    ASSERT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(fw.map_size_offered, c.offered);
    EXPECT_EQ(size, uint64_t(c.descriptors) * c.stride);
    // The buffer's full size is reported apart from the bytes filled, so that a caller can read a
    // grown map into the same buffer.
    EXPECT_EQ(buffer, c.offered.back());
    EXPECT_EQ(fw.pool.size(), 1u);
    EXPECT_EQ(fw.pool.at(map), buffer);
}

// In the first row 20 * 40 = 800 bytes are filled and 520 of 1320 stay free, more than the 320
// that eight descriptors need. The spare is 40 bytes even where the stride is 48, while the room
// is counted in strides: 8 * 48 = 384.
const RoomCase kRoomCases[] = {
    {"the first buffer has the room", 40, 20, {1320}},
    // 360 bytes left, 384 needed: the filled size, a spare and the room.
    {"the first buffer holds the map without the room", 48, 20, {1320, 960 + 40 + 384}},
    {"the first buffer is too small", 48, 100, {1320, 4800 + 40 + 384}},
};
EFI_BOTH_WIDTHS_OF_ROWS(EfiMemoryMapRoom, kRoomCases);

struct FitCase {
    const char* what;
    std::vector<FakeRange> map;
    // The limit matters to the highest fit alone; the lowest fit is called without it.
    uint64_t size, align, limit;
    // Start addresses at which AllocatePages fails although the map shows them as free.
    std::set<uint64_t> refuse;
    uint64_t expected;  // 0: EFI_NOT_FOUND
};

class EfiAlloc : public EfiTest {
  protected:
    // Runs one allocator on the case's map and checks its answer and what it left behind.
    void check(const FitCase& c, bool high) {
        // Sets up the fake anew for each case, since a whole table runs on one firmware object.
        // The pool is not reset: it has to be empty after each case.
        fw.map = c.map;
        fw.refuse_address = c.refuse;
        fw.allocated.clear();
        fw.page_requests.clear();
        efi_status status = 1;
        // A marker that must survive a failed allocation.
        uint64_t addr = 0xdead;
        stub([&] {
            status = high ? efi_alloc_high_pages(c.size, c.align, &addr, c.limit)
                          : efi_alloc_low_pages(c.size, c.align, &addr);
        });
        SCOPED_TRACE(c.what);
        if (c.expected) {
            EXPECT_EQ(status, EFI_SUCCESS);
            EXPECT_EQ(addr, c.expected);
            // Expects one granted run, with the size rounded up to pages: 0x1001 bytes take two.
            EXPECT_EQ(fw.allocated,
                      (std::vector<PageRun>{{c.expected, efi_size_to_pages(c.size)}}));
        } else {
            EXPECT_EQ(status, EFI_NOT_FOUND);
            EXPECT_EQ(addr, 0xdeadu) << "written on failure";
            EXPECT_TRUE(fw.allocated.empty());
        }
        EXPECT_TRUE(fw.pool.empty()) << "map buffer not given back";
    }
};

TEST_P(EfiAlloc, LowestFitIsTheFirstFittingRangeInMapOrder) {
    // The start of each range is rounded up to the alignment, and the range is skipped if the size
    // no longer fits. With 2 MiB alignment, 0x100000-0x280000 gives 0x200000, where 1 MiB would
    // end at 0x300000, so 0x600000 is taken. Address 0 is not used: that range starts at the next
    // aligned place. After a refusal the search moves to the next range, not to a later place in
    // the same one.
    const FitCase cases[] = {
        {"map order, not address order",
         {{kFree, 0x200000, 16}, {kFree, 0x100000, 16}},
         0x1000,
         0,
         0,
         {},
         0x200000},
        {"a range at 0 yields the alignment", {{kFree, 0, 4}}, 0x1000, 1, 0, {}, 0x1000},
        {"alignment 8 is a page", {{kFree, 0x3000, 1}}, 0x800, 8, 0, {}, 0x3000},
        {"other types and short ranges skipped",
         {{kBootData, 0x100000, 100}, {kFree, 0x200000, 1}, {kFree, 0x400000, 2}},
         0x1001,
         0,
         0,
         {},
         0x400000},
        {"2 MiB alignment inside a range",
         {{kFree, 0x100000, 0x300}},
         0x100000,
         0x200000,
         0,
         {},
         0x200000},
        {"aligned run no longer fits",
         {{kFree, 0x100000, 0x180}, {kFree, 0x600000, 0x100}},
         0x100000,
         0x200000,
         0,
         {},
         0x600000},
        {"a refused candidate goes on to the next range",
         {{kFree, 0x200000, 16}, {kFree, 0x300000, 16}},
         0x1000,
         0,
         0,
         {0x200000},
         0x300000},
        {"nothing fits", {{kFree, 0x100000, 1}, {kLoaderCode, 0x200000, 100}}, 0x2000, 0, 0, {}, 0},
        {"an empty map", {}, 0x1000, 0, 0, {}, 0},
    };
    for (const FitCase& c : cases) check(c, false);
}

TEST_P(EfiAlloc, HighestFitIsTheHighestAlignedPlaceBelowTheLimit) {
    const uint64_t all = ~0ull;
    // A place is found by subtracting the size from the lower of range end and limit, then
    // rounding down. For 0x1800 bytes below 0x800000 that is 0x7fe800, rounded to 0x7fe000. A
    // refused place becomes the bound of the next search, so refusals at 0x801000 and 0x800000 use
    // up the two-page range and lead to 0x1ff000 in the lower one.
    const FitCase cases[] = {
        {"the higher range wins whatever the order",
         {{kFree, 0x100000, 0x100}, {kFree, 0x800000, 0x100}, {kFree, 0x400000, 0x100}},
         0x1000,
         0,
         all,
         {},
         0x8ff000},
        {"the limit bounds the requested bytes",
         {{kFree, 0x100000, 0x1000}},
         0x1800,
         0,
         0x800000,
         {},
         0x7fe000},
        {"with no limit, the top of the highest range",
         {{kFree, 0x100000000, 0x100}, {kFree, 0x100000, 0x100}},
         0x2000,
         0,
         all,
         {},
         0x1000fe000},
        {"2 MiB alignment", {{kFree, 0x100000, 0x1000}}, 0x100000, 0x200000, all, {}, 0x1000000},
        {"a candidate of 0 is none", {{kFree, 0, 1}}, 0x1000, 0, all, {}, 0},
        {"a range above the limit", {{kFree, 0x10000000, 0x100}}, 0x1000, 0, 0x8000000, {}, 0},
        {"a refusal starts a walk below it",
         {{kFree, 0x100000, 0x100}, {kFree, 0x800000, 0x100}},
         0x1000,
         0,
         all,
         {0x8ff000},
         0x8fe000},
        {"refusals down to another range",
         {{kFree, 0x100000, 0x100}, {kFree, 0x800000, 0x2}},
         0x1000,
         0,
         all,
         {0x801000, 0x800000},
         0x1ff000},
    };
    for (const FitCase& c : cases) check(c, true);
}

TEST_P(EfiAlloc, HighestFitOfNothingEndsWhenItsOnePlaceIsRefused) {
    // Size 0 gives the end of the range as the only place; the walk after the refusal must
    // not find it again.
    check({"size 0 refused", {{kFree, 0x100000, 1}}, 0, 0, ~0ull, {0x101000}, 0}, true);
    EXPECT_EQ(fw.page_requests.size(), 1u);
}

TEST_P(EfiAlloc, DescriptorsAreReadAtTheReportedStride) {
    // The third descriptor lies at byte 96. A reader stepping by the 40 bytes of the record would
    // look at byte 80 and miss the only free range.
    fw.descriptor_size = 48;
    check({"stride 48",
           {{kBootData, 0x100000, 16}, {kBootData, 0x200000, 16}, {kFree, 0x300000, 16}},
           0x1000,
           0,
           0,
           {},
           0x300000},
          false);
}

TEST_P(EfiAlloc, StrideShorterThanTheDescriptorOffersNothing) {
    // A stride of 24 cannot hold a 40-byte descriptor, so neither allocator may offer a place,
    // although the range listed would fit.
    fw.descriptor_size = 24;
    check({"stride 24", {{kFree, 0x100000, 16}}, 0x1000, 0, 0, {}, 0}, false);
    check({"stride 24, highest", {{kFree, 0x100000, 16}}, 0x1000, 0, ~0ull, {}, 0}, true);
}

TEST_P(EfiAlloc, FreeingGivesBackThePagesOfTheSize) {
    // Entered by hand, so that there are runs to free without an allocation before.
    fw.allocated = {{0x100002000, 3}, {0x5000, 1}};
    stub([&] {
        // Size 0 covers no page, so this call must leave the run at 0x5000 for the last call to
        // free. The 0x2001 bytes in between round up to three pages.
        efi_free_pages(0, 0x5000);
        efi_free_pages(0x2001, 0x100002000);  // an address above 4 GiB: split for 32-bit
        efi_free_pages(1, 0x5000);
    });
    EXPECT_EQ(fw.freed, (std::vector<PageRun>{{0x100002000, 3}, {0x5000, 1}}));
    EXPECT_TRUE(fw.allocated.empty());
}

EFI_BOTH_WIDTHS(EfiAlloc);

class EfiRelocate : public EfiTest {
  protected:
    // Real host memory and not just numbers in a map, because the stub copies the image into the
    // pages it is given.
    uint64_t ram = low_ram(16 << 20);
    uint64_t image = ram;  // loaded at the start of RAM
    static constexpr uint64_t kImageSize = 0x3456;
    static constexpr uint64_t kReserve = 0x200000;

    void SetUp() override {
        // The factor 13 is odd, so the pattern repeats only after 256 bytes, and a copy shifted by
        // less than that does not compare equal.
        for (uint64_t i = 0; i < kImageSize; ++i)
            reinterpret_cast<uint8_t*>(image)[i] = uint8_t(i * 13 + 1);
        // The image's own 2 MiB are taken. Free memory follows from +2 MiB to +6 MiB and from +9
        // MiB to +13 MiB; the second range starts off the 2 MiB alignment on purpose of the
        // fallback cases.
        fw.map = {{kLoaderCode, ram, 0x200},
                  {kFree, ram + 0x200000, 0x400},
                  {kFree, ram + 0x900000, 0x400}};
    }
    bool copied_to(uint64_t addr) {
        return std::memcmp(reinterpret_cast<void*>(addr), reinterpret_cast<void*>(image),
                           kImageSize) == 0;
    }
    // `addr` goes in as the image's present address and comes out as the new one. The minimum
    // alignment is fixed at 2 MiB.
    efi_status relocate(uint64_t* addr, uint64_t size, uint64_t reserve, uint64_t preferred) {
        efi_status status = 1;
        stub([&] { status = efi_relocate_kernel(addr, size, reserve, preferred, 0x200000); });
        return status;
    }
};

TEST_P(EfiRelocate, MovesTheImageToItsPreferredAddress) {
    uint64_t addr = image;
    ASSERT_EQ(relocate(&addr, kImageSize, kReserve, ram + 0x200000), EFI_SUCCESS);
    EXPECT_EQ(addr, ram + 0x200000);
    EXPECT_TRUE(copied_to(addr));
    // The allocation covers the whole reserve, 0x200 pages, though just 0x3456 bytes are copied.
    EXPECT_EQ(fw.allocated, (std::vector<PageRun>{{ram + 0x200000, kReserve / 4096}}));
    EXPECT_EQ(fw.console(), "");
}

TEST_P(EfiRelocate, OccupiedPreferredAddressFallsBackToTheLowestAlignedFit) {
    // The first free range begins at this same address, so the fallback is refused there too and
    // goes on to the second range, where +9 MiB rounds up to +10 MiB.
    fw.refuse_address = {ram + 0x200000};
    uint64_t addr = image;
    ASSERT_EQ(relocate(&addr, kImageSize, kReserve, ram + 0x200000), EFI_SUCCESS);
    EXPECT_EQ(addr, ram + 0xa00000) << "the range at +9 MiB, aligned to 2 MiB";
    EXPECT_TRUE(copied_to(addr));
}

TEST_P(EfiRelocate, TheFallbackLiesFrom16MiBTo4GiB) {
    // As on OVMF: 16 MiB is taken and free memory lies below it; and free memory above
    // 4 GiB is listed first (refused, so that a stub that asks copies nothing there).
    const uint64_t below = fixed_ram(0x200000, kReserve);
    // The expected answer lies in this area, so it must itself be at or above the 16 MiB floor.
    ASSERT_GE(ram, 0x1000000u);
    // Put in front because the search follows map order: without the two bounds, one of these
    // ranges would be tried before the right one.
    fw.map.insert(fw.map.begin(), {{kFree, 1ull << 32, 0x1000},
                                   {kFree, below, kReserve / 4096},
                                   {kBootData, 0x1000000, 0x1000}});
    fw.refuse_address = {1ull << 32};
    uint64_t addr = image;
    ASSERT_EQ(relocate(&addr, kImageSize, kReserve, 0x1000000), EFI_SUCCESS);
    EXPECT_EQ(addr, ram + 0x200000) << "the first aligned place from 16 MiB on";
    EXPECT_TRUE(copied_to(addr));
    // Looks at refused requests as well as granted ones, so a place outside the bounds may not
    // even be asked for. A run may end exactly at 4 GiB.
    for (const PageRun& r : fw.page_requests) {
        EXPECT_GE(r.address, 0x1000000u);
        EXPECT_LE(r.address + r.pages * 4096, 1ull << 32);
    }
}

TEST_P(EfiRelocate, NoRoomAnywhereIsReportedAndChangesNothing) {
    // Each range is tried at one place only, so these two refusals exhaust the map even though +4
    // MiB is free and aligned.
    fw.refuse_address = {ram + 0x200000, ram + 0xa00000};
    uint64_t addr = image;
    EXPECT_EQ(relocate(&addr, kImageSize, kReserve, ram + 0x200000), EFI_NOT_FOUND);
    EXPECT_EQ(addr, image);
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

TEST_P(EfiRelocate, BadSizesAreRefusedWithoutAFirmwareCall) {
    uint64_t addr = image;
    // An empty image, an empty reserve, and an image one byte larger than its reserve.
    for (auto [size, reserve] :
         {std::pair<uint64_t, uint64_t>{0, kReserve}, {kImageSize, 0}, {kReserve + 1, kReserve}})
        EXPECT_EQ(relocate(&addr, size, reserve, ram + 0x200000), EFI_INVALID_PARAMETER);
    EXPECT_EQ(relocate(nullptr, kImageSize, kReserve, ram + 0x200000), EFI_INVALID_PARAMETER);
    EXPECT_EQ(addr, image);
    EXPECT_TRUE(fw.calls.empty());
}

EFI_BOTH_WIDTHS(EfiRelocate);

}  // namespace
}  // namespace boot::testing
