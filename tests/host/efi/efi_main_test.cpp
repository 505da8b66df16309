// efi_main's order and messages, the option-ROM records and the descriptor table.
#include "boot/efi/efi_main.h"

#include <cstring>

#include "tests/host/efi/boot_test.h"

namespace boot {
// The processor side of the descriptor-table load, recorded.
std::vector<efi_gdt_pointer> loaded_gdts;
// Keeps a copy, so limit and base can be checked after efi_main has returned, and the test process
// keeps its own descriptor table.
void efi_load_gdt(const efi_gdt_pointer* pointer) { loaded_gdts.push_back(*pointer); }
}  // namespace boot

namespace boot::testing {
namespace {

// Bytes that depend on position and seed, repeating after 256. Two ROMs with different seeds
// differ at the same offset, so a mix-up or a shifted copy shows.
std::string pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char(i * 13 + seed);
    return s;
}

class EfiPciRoms : public EfiBootTest {
  protected:
    boot_params* bp = new_block();

    // Follows the setup_data chain by its next addresses until 0. Entries are cast without a look
    // at their type, so for a foreign record just the common header may be read.
    std::vector<const efi_pci_rom_record*> records() const {
        std::vector<const efi_pci_rom_record*> v;
        for (uint64_t at = bp->hdr.setup_data; at;
             at = reinterpret_cast<const setup_data*>(at)->next)
            v.push_back(reinterpret_cast<const efi_pci_rom_record*>(at));
        return v;
    }
    void capture() {
        stub([&] { efi_capture_pci_roms(bp); });
    }
};
EFI_BOTH_WIDTHS(EfiPciRoms);

// The new records go behind the one already in the chain, in the order of the devices. Devices
// without a ROM or without a ROM image are passed over without a message.
TEST_P(EfiPciRoms, EachRomBecomesARecordAfterTheBootLoadersOwn) {
    auto* own = reinterpret_cast<setup_data*>(low_alloc(sizeof(setup_data)));
    *own = {0, 9, 0};
    bp->hdr.setup_data = reinterpret_cast<uint64_t>(own);
    FakePci a, b, none, no_image;
    a.rom = pattern(0x8000, 1);
    a.vendor = 0x8086;
    a.device = 0x100e;
    a.segment = 1;
    a.bus = 2;
    a.dev = 3;
    a.function = 4;
    b.rom = pattern(0x10000, 2);
    b.dev = 5;
    no_image.rom = "x";
    no_image.rom_image = false;
    for (const FakePci& p : {a, none, no_image, b}) boot_fw.add_pci(p);
    capture();
    auto recs = records();
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0], reinterpret_cast<const efi_pci_rom_record*>(own));
    const efi_pci_rom_record& r = *recs[1];
    EXPECT_EQ(r.type, 3u);
    // The length leaves out the 16-byte setup_data header: 0x30 bytes of fields and the ROM's
    // 0x8000 make 0x8030, while the pool allocation below has 0x8040.
    EXPECT_EQ(r.len, 0x8030u);
    EXPECT_EQ(fw.pool.at(reinterpret_cast<uint64_t>(&r)), 0x8040u);
    EXPECT_EQ(r.vendor, 0x8086);
    EXPECT_EQ(r.devid, 0x100e);
    EXPECT_EQ(r.rom_size, 0x8000u);
    EXPECT_EQ(r.segment_number, 1u);
    EXPECT_EQ(r.bus_number, 2u);
    EXPECT_EQ(r.device_number, 3u);  // upper halves clear on 32-bit firmware too
    EXPECT_EQ(r.function_number, 4u);
    EXPECT_EQ(std::memcmp(r.rom_data, a.rom.data(), a.rom.size()), 0);
    EXPECT_EQ(recs[2]->len, 0x10030u);
    EXPECT_EQ(recs[2]->device_number, 5u);
    EXPECT_EQ(recs[2]->next, 0u);
    EXPECT_EQ(std::memcmp(recs[2]->rom_data, b.rom.data(), b.rom.size()), 0);
    EXPECT_EQ(fw.console(), "");
    // The two allocations left are the new records; the boot loader's own did not come from the
    // pool.
    EXPECT_EQ(fw.pool.size(), 2u) << "the handle list was not given back";
}

// Failures to read the attributes or the location are silent, those of vendor and device id print
// a message. In each case the loop goes on to the next device.
TEST_P(EfiPciRoms, ADeviceThatCannotBeReadIsSkipped) {
    FakePci attributes, vendor, device, location, good;
    attributes.attributes_status = EFI_DEVICE_ERROR;
    vendor.vendor_status = EFI_DEVICE_ERROR;
    device.devid_status = EFI_DEVICE_ERROR;
    location.location_status = EFI_DEVICE_ERROR;
    // All five have a ROM, so the failing status is what sets four of them apart from the good
    // one.
    for (FakePci* p : {&attributes, &vendor, &device, &location, &good}) {
        p->rom = "rom!";
        boot_fw.add_pci(*p);
    }
    capture();
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records()[0]->rom_data), 4), "rom!");
    EXPECT_EQ(fw.console(), "Failed to read rom->vendor\r\nFailed to read rom->devid\r\n");
    EXPECT_EQ(fw.pool.size(), 1u) << "a record or the list was not given back";
}

TEST_P(EfiPciRoms, NoPciDevicesNoRecordsNoMessage) {
    capture();
    EXPECT_EQ(bp->hdr.setup_data, 0u);
    EXPECT_EQ(fw.console(), "");
    EXPECT_TRUE(fw.pool.empty());
}

TEST_P(EfiPciRoms, NoRoomForTheHandleListOrARecord) {
    FakePci p;
    p.rom = pattern(100, 3);
    boot_fw.add_pci(p);
    // 164 is the record of the 100-byte ROM: 16 bytes of header, 48 of fields and the ROM.
    // Refusing just this size lets the handle list through.
    fw.refuse_pool = [](uint64_t size) { return size == 164; };
    capture();
    EXPECT_EQ(fw.console(), "Failed to alloc mem for rom\r\n");
    // Now the first request, the one for the handle list, fails already.
    fw.refuse_pool = [](uint64_t) { return true; };
    // Without this the first message would still be in the console text compared below.
    fw.output_calls.clear();
    capture();
    EXPECT_EQ(fw.console(), "Failed to alloc mem for pci_handle\r\n");
    EXPECT_EQ(bp->hdr.setup_data, 0u);
}

// Templated on the test parameter, so the same set-up serves suites that run on the width alone
// and suites that pair it with a table row.
template <class Param>
class EfiMainOf : public EfiBootTestOf<Param> {
  protected:
    using Base = EfiBootTestOf<Param>;
    using Base::fw, Base::kRangeSize, Base::new_block, Base::ram;
    boot_params* bp = new_block();
    uint64_t image = ram + 4 * kRangeSize;  // where the boot loader put the image

    void SetUp() override {
        Base::SetUp();
        // The list is a global and would otherwise carry loads over from an earlier test.
        loaded_gdts.clear();
        bp->hdr.code32_start = uint32_t(image);
        // By default the image already lies where it wants to be, so a test that expects a move
        // has to change this field.
        bp->hdr.pref_address = image;
        bp->hdr.init_size = 0x20000;
        bp->hdr.kernel_alignment = 0x200000;
    }
    // efi_main as the entries call it, with the image's full address.
    boot_params* run(uint64_t loaded_at) {
        boot_params* result = nullptr;
        // Unlike stub(), this does not activate the record; efi_main receives it as an argument.
        run_low([&] { result = efi_main(&fw.record, bp, loaded_at); });
        return result;
    }
    boot_params* run() { return run(image); }
};
using EfiMain = EfiMainOf<bool>;
EFI_BOTH_WIDTHS(EfiMain);

TEST_P(EfiMain, CompletesTheBlockAndLoadsTheFlatTable) {
    boot_fw.add_gop({});
    FakePci p;
    p.rom = "option rom";
    boot_fw.add_pci(p);
    ASSERT_EQ(run(), bp);
    EXPECT_EQ(bp->screen_info.orig_video_isVGA, 0x70);
    ASSERT_NE(bp->hdr.setup_data, 0u);
    EXPECT_EQ(reinterpret_cast<const setup_data*>(bp->hdr.setup_data)->type, 3u);
    EXPECT_EQ(std::string(bp->efi_info.efi_loader_signature, 4), GetParam() ? "EL64" : "EL32");
    EXPECT_GT(bp->e820_entries, 0);
    EXPECT_TRUE(boot_fw.exited);
    // Nothing may follow the exit, so the table's memory has to be obtained before it.
    EXPECT_EQ(fw.calls.back(), "ExitBootServices");
    EXPECT_EQ(fw.console(), "");
    // Not moved: already at its preferred address.
    EXPECT_EQ(bp->hdr.code32_start, image);
    EXPECT_EQ(bp->hdr.pref_address, image);

    ASSERT_EQ(loaded_gdts.size(), 1u);
    EXPECT_EQ(loaded_gdts[0].limit, 0x800);
    const auto* gdt = reinterpret_cast<const uint64_t*>(loaded_gdts[0].base);
    EXPECT_EQ(loaded_gdts[0].base % 4096, 0u);
    // The whole page is compared, 256 entries of eight bytes, so the unused entries must be zero
    // too.
    std::vector<uint64_t> expected(256, 0);
    // Entry 2 is selector 0x10 (2 * 8) and entry 3 is 0x18. Both start at 0 and have a limit of
    // 0xfffff in units of 4 KiB, which spans 4 GiB.
    expected[2] = 0x00cf9a000000ffff;
    expected[3] = 0x00cf92000000ffff;
    expected[4] = 0x0080890000000000;
    EXPECT_EQ(std::vector<uint64_t>(gdt, gdt + 256), expected);
    // The table's pages are reported to the kernel as loader data, that is RAM.
    EXPECT_EQ(fw.allocated.size(), 1u);
}

// After the move the two header fields have changed roles: code32_start holds the new place and
// pref_address the one the image came from.
TEST_P(EfiMain, MovesTheImageToItsPreferredAddress) {
    const uint64_t preferred = ram + 6 * kRangeSize;
    bp->hdr.pref_address = preferred;
    const std::string bytes = pattern(0x20000, 9);
    std::memcpy(reinterpret_cast<void*>(image), bytes.data(), bytes.size());
    ASSERT_EQ(run(), bp);
    EXPECT_EQ(bp->hdr.code32_start, preferred);
    EXPECT_EQ(bp->hdr.pref_address, image);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(preferred), bytes.data(), bytes.size()), 0);
}

// An image that firmware loaded above 4 GiB, whose low half is a free place of the map: cut
// to the 32 bits of code32_start, the image would seem to lie at its preferred address.
struct HighCase {
    const char* name;
    // Symbolic places, because the real addresses depend on the fixture's memory and are not known
    // when the table of cases is built. at() turns them into addresses.
    enum Place { kLowHalf, kLowestOutput, kHigh, kFallback } preferred, moved_to;
};

class EfiMainImageAbove4GiB : public EfiMainOf<std::tuple<bool, HighCase>> {
  protected:
    const uint64_t low_half = ram + 6 * kRangeSize;
    // Bit 45 is set on top of low_half, so cutting the address to 32 bits yields low_half again.
    // Members are initialised in the order of declaration, so low_half must stay ahead of this
    // one.
    const uint64_t high = fixed_ram(1ull << 45 | low_half, 0x20000);

    uint64_t at(HighCase::Place place) const {
        switch (place) {
            case HighCase::kLowHalf:
                return low_half;
            case HighCase::kLowestOutput:
                return 0x1000000;
            case HighCase::kHigh:
                return high;
            case HighCase::kFallback:
                return ram + 2 * kRangeSize;
        }
        return 0;
    }
};

TEST_P(EfiMainImageAbove4GiB, IsMovedBelowFromWhereItLies) {
    // The suite is instantiated for both widths, so the rows of 32-bit firmware have to be skipped
    // here.
    if (!firmware_is64(GetParam())) GTEST_SKIP() << "32-bit firmware loads the image below 4 GiB";
    const HighCase& c = std::get<1>(GetParam());
    const uint64_t moved_to = at(c.moved_to);
    const std::string bytes = pattern(0x20000, 5);
    std::memcpy(reinterpret_cast<void*>(high), bytes.data(), bytes.size());
    bp->hdr.code32_start = uint32_t(high);  // as the PE entry stores it
    bp->hdr.pref_address = at(c.preferred);
    // Clears the target, so that matching bytes afterwards can only come from the copy.
    std::memset(reinterpret_cast<void*>(moved_to), 0, bytes.size());
    // The full address goes in as the argument, since code32_start has lost the upper half.
    ASSERT_EQ(run(high), bp);
    EXPECT_EQ(bp->hdr.code32_start, moved_to);
    EXPECT_EQ(bp->hdr.pref_address, high);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(moved_to), bytes.data(), bytes.size()), 0);
}

// In the last row the image lies at its preferred address and still has to move, because a 32-bit
// code32_start cannot hold a place above 4 GiB.
const HighCase kHighCases[] = {
    {"to its preferred address", HighCase::kLowHalf, HighCase::kLowHalf},
    // The descriptor table has taken the first range.
    {"to the fallback", HighCase::kLowestOutput, HighCase::kFallback},
    {"even when it lies at its preferred address", HighCase::kHigh, HighCase::kFallback},
};
EFI_BOTH_WIDTHS_OF_ROWS(EfiMainImageAbove4GiB, kHighCases);

// A failure of each step, arranged on a fresh fixture: the step's messages, then
// efi_main's own, and no table loaded.
struct FailureCase {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to; what it may change is
    // therefore passed in.
    void (*arrange)(FakeFirmware& fw, BootFirmware& boot_fw, boot_params* bp);
    // The complete console text, compared exactly, so an additional message fails the test too.
    const char* console;
};

class EfiMainFailure : public EfiMainOf<std::tuple<bool, FailureCase>> {};

TEST_P(EfiMainFailure, HasItsMessages) {
    const FailureCase& c = std::get<1>(GetParam());
    // Runs after SetUp, so it can override the header fields set there.
    c.arrange(fw, boot_fw, bp);
    EXPECT_EQ(run(), nullptr);
    EXPECT_EQ(fw.console(), c.console);
    // The table is loaded once the other steps have succeeded; a failure must leave the
    // processor's table alone.
    EXPECT_TRUE(loaded_gdts.empty());
}

const FailureCase kFailureCases[] = {
    {"gdt pointer",
     [](FakeFirmware& fw, BootFirmware&, boot_params*) {
         // Ten bytes is the request for the pointer structure. Other pool requests still succeed.
         fw.refuse_pool = [](uint64_t size) { return size == 10; };
     },
     "Failed to alloc mem for gdt structure\r\nefi_main() failed!\r\n"},
    {"gdt", [](FakeFirmware& fw, BootFirmware&, boot_params*) { fw.map.clear(); },
     "Failed to alloc mem for gdt\r\nefi_main() failed!\r\n"},
    {"relocation",
     [](FakeFirmware&, BootFirmware&, boot_params* bp) {
         // With 64 MiB to place, neither the preferred address nor the search for another range
         // succeeds.
         bp->hdr.pref_address = 0x1000000;
         bp->hdr.init_size = 64 << 20;  // fits nowhere
     },
     "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n"
     "efi_relocate_kernel() failed!\r\nefi_main() failed!\r\n"},
    {"exit", [](FakeFirmware&, BootFirmware& boot_fw, boot_params*) { boot_fw.exit_refusals = 2; },
     "exit_boot() failed!\r\nefi_main() failed!\r\n"},
};
EFI_BOTH_WIDTHS_OF_ROWS(EfiMainFailure, kFailureCases);

// No message appears either: the console is found through the very table whose signature is wrong,
// and set-up fills in nothing from it.
TEST_P(EfiMain, AWrongSignatureEndsBeforeAnyFirmwareCall) {
    reinterpret_cast<efi_table_header*>(fw.system_table)->Signature = 0;
    EXPECT_EQ(run(), nullptr);
    EXPECT_TRUE(fw.calls.empty());
}

}  // namespace
}  // namespace boot::testing
