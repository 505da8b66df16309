// Placement of the inflated kernel's segments inside the one output area.
#include <cstring>

#include "boot/early_serial.h"
#include "boot/loader/elf.h"
#include "boot/loader/loader.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/loader_fixture.h"

namespace boot::testing {
namespace {

class PlaceTest : public LoaderTest {
  protected:
    void SetUp() override {
        LoaderTest::SetUp();
        loader_boot_params = &bp;
        early_serial_port = 0x3f8;
        heap_start = reinterpret_cast<uint64_t>(heap_area);
        heap_end = heap_start + sizeof heap_area;
    }
    // Places a copy of `image` as it lies after inflation; returns the area.
    bytes place(const bytes& image) {
        bytes a = image;
        auto o = reinterpret_cast<uint64_t>(a.data());
        place_kernel_segments(o, image.size());
        return a;
    }
    std::string failure(const bytes& image) {
        try {
            place(image);
        } catch (const Halted&) {
            return serial_text();
        }
        return "placed";
    }
    static std::string stopped(const char* message) {
        return std::string("\r\n\r\n") + message + "\r\n\r\n -- System halted";
    }
    static elf64_phdr phdr(const bytes& image, int i) {
        elf64_phdr ph;
        std::memcpy(&ph, image.data() + 64 + 56 * i, sizeof ph);
        return ph;
    }

    boot_params bp{};
    alignas(16) uint8_t heap_area[0x8000];
};

TEST_F(PlaceTest, CopiesEachLoadSegmentAndNothingMore) {
    bytes image = make_test_kernel(small_kernel());
    bytes area = place(image);
    for (int i : {0, 1, 3}) {
        elf64_phdr ph = phdr(image, i);
        EXPECT_EQ(0, std::memcmp(area.data() + ph.p_paddr - 0x1000000, image.data() + ph.p_offset,
                                 ph.p_filesz))
            << "segment " << i;
    }
    // The tail of segment 1 past its file bytes keeps what the area held.
    EXPECT_EQ(0, std::memcmp(area.data() + 0x5800, image.data() + 0x5800, 0x800));
    // The note, whose destination lies beyond the image, is skipped, not refused.
    EXPECT_EQ(serial_text(), "Parsing ELF... ");
    EXPECT_EQ(heap_live_count, 0);
    EXPECT_EQ(heap_next, heap_start);
}

TEST_F(PlaceTest, NonElfStopsBeforeParsing) {
    bytes image = make_test_kernel(small_kernel());
    image[3] = 'G';
    EXPECT_EQ(failure(image), stopped("Kernel is not a valid ELF file"));
}

TEST_F(PlaceTest, ImageShorterThanAFileHeaderIsNoElf) {
    bytes image = make_test_kernel(small_kernel());
    image.resize(63);
    EXPECT_EQ(failure(image), stopped("Kernel is not a valid ELF file"));
}

// The empty heap holds the table of 585 program headers (32,760 bytes), not of 586.
TEST_F(PlaceTest, ProgramHeaderTableMustFitTheHeap) {
    std::vector<test_segment> many(585, test_segment{6, 0, 0x1000000, 0, 0});
    many[584] = {1, 0x9000, 0x1000000, 0x100, 0x100};
    bytes image = make_test_kernel(many);
    bytes area = place(image);
    EXPECT_EQ(serial_text(), "Parsing ELF... ");
    EXPECT_EQ(0, std::memcmp(area.data(), image.data() + 0x9000, 0x100));
    EXPECT_EQ(0, std::memcmp(heap_area, image.data() + 64, 585 * 56));  // table went there

    fake_ports().reset();
    many.push_back({6, 0, 0x1000000, 0, 0});
    EXPECT_EQ(failure(make_test_kernel(many)),
              std::string("Parsing ELF... ") + stopped("Failed to allocate space for phdrs"));
}

struct BadImage {
    const char* what;
    std::function<void(bytes&)> spoil;
};
class PlaceRefusalTest : public PlaceTest, public ::testing::WithParamInterface<BadImage> {};

// Headers that point outside the image or the area, segment orders whose forward copies
// would read bytes an earlier copy overwrote, and segments that overlap in memory are
// refused, not followed.
TEST_P(PlaceRefusalTest, RefusesWithNotValid) {
    bytes image = make_test_kernel(small_kernel());
    GetParam().spoil(image);
    EXPECT_EQ(failure(image),
              std::string("Parsing ELF... ") + stopped("Kernel is not a valid ELF file"));
}

void edit(bytes& image, int i, const std::function<void(elf64_phdr&)>& f) {
    elf64_phdr ph;
    std::memcpy(&ph, image.data() + 64 + 56 * i, sizeof ph);
    f(ph);
    std::memcpy(image.data() + 64 + 56 * i, &ph, sizeof ph);
}

INSTANTIATE_TEST_SUITE_P(
    Images, PlaceRefusalTest,
    ::testing::Values(
        BadImage{"table_beyond_image",
                 [](bytes& b) {
                     uint64_t phoff = b.size() - 56;
                     std::memcpy(b.data() + 0x20, &phoff, 8);
                 }},
        BadImage{"table_offset_wraps",
                 [](bytes& b) {
                     uint64_t phoff = ~uint64_t(0) - 16;
                     std::memcpy(b.data() + 0x20, &phoff, 8);
                 }},
        BadImage{"source_beyond_image",
                 [](bytes& b) { edit(b, 3, [](elf64_phdr& p) { p.p_filesz = 0x2001; }); }},
        BadImage{
            "source_wraps",
            [](bytes& b) { edit(b, 3, [](elf64_phdr& p) { p.p_offset = ~uint64_t(0) - 0x100; }); }},
        BadImage{"below_link_address",
                 [](bytes& b) { edit(b, 0, [](elf64_phdr& p) { p.p_paddr = 0xfff000; }); }},
        BadImage{"destination_above_source",
                 [](bytes& b) { edit(b, 1, [](elf64_phdr& p) { p.p_paddr = 0x1005800; }); }},
        BadImage{"destination_over_later_source",
                 [](bytes& b) { edit(b, 0, [](elf64_phdr& p) { p.p_filesz = 0x5800; }); }},
        // Segments 1 and 3 sharing memory, by file bytes or by segment 1's zero-filled tail:
        // each copy is sound, but the kernel would own one range twice.
        BadImage{"file_bytes_overlap",
                 [](bytes& b) { edit(b, 3, [](elf64_phdr& p) { p.p_paddr = 0x1005000; }); }},
        BadImage{"zero_filled_tail_overlaps",
                 [](bytes& b) { edit(b, 1, [](elf64_phdr& p) { p.p_memsz = 0x2001; }); }}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace boot::testing
