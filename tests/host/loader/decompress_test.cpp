// decompress_kernel end to end: a real payload inflated in place in memory laid out as
// the head leaves it, the block's treatment, the address checks and every failure that
// a bad payload can reach.
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "boot/early_serial.h"
#include "boot/loader/elf.h"
#include "boot/loader/loader.h"
#include "boot/tools/elf_file.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/fake_loader_hw.h"
#include "tests/host/loader/loader_fixture.h"
#include "tests/host/setup/row_name.h"

namespace boot::testing {
namespace {

// Runs decompress_kernel on a small gzipped ELF and judges it by what it leaves behind: the
// returned address, the segments in memory, the serial text, the screen rows and the boot_params
// block. SetUp gives that block a text screen and a command line that turns on the serial console;
// a test then alters the block, the payload or the addresses before the run, usually made through
// a LoaderImage. A fatal stop surfaces as a Halted exception, so the failure tests catch it and
// compare the serial text, which also shows how far the loader got.
class DecompressTest : public LoaderTest {
  protected:
    void SetUp() override {
        LoaderTest::SetUp();
        text_screen(bp);
        command_line(bp, "quiet earlyprintk=serial,ttyS0,115200");
    }
    // Every loadable segment of `image` sits at its place in `memory` from `output`.
    // The segments come from the build's ELF reader, which checks each one's file bytes.
    static void expect_placed(const bytes& image, uint64_t output) {
        const tools::elf_file elf(image, "the test kernel");
        for (size_t i = 0; i < elf.segments().size(); ++i) {
            const elf64_phdr& ph = elf.segments()[i];
            if (ph.p_type != PT_LOAD) continue;
            // Places are relative to 0x1000000: with output at 0x1200000, a segment whose p_paddr
            // is 0x1000000 is looked for at 0x1200000. The comparison covers the p_filesz bytes
            // held in the file, not any rest up to p_memsz.
            EXPECT_EQ(0, std::memcmp(reinterpret_cast<void*>(output + ph.p_paddr - 0x1000000),
                                     image.data() + ph.p_offset, ph.p_filesz))
                << "segment " << i;
        }
    }
    // The text ends without a line break, so comparing it with the whole serial output also proves
    // that nothing was printed after the halt.
    static std::string stopped(const char* message) {
        return std::string("\r\n\r\n") + message + "\r\n\r\n -- System halted";
    }

    boot_params bp{};
    // Has to stay declared before payload: members are initialised in declaration order, and
    // payload compresses these bytes.
    bytes kernel = make_test_kernel(small_kernel());
    bytes payload = gzip(kernel);
};

const char kBanner[] = "early console in decompress_kernel\r\n";
// Printed after the address and initrd checks; a refusal there shows kBanner followed directly by
// its message.
const char kDecompressing[] = "\r\nDecompressing Orvex... ";

TEST_F(DecompressTest, InflatesPlacesAndReturnsTheOutputAddress) {
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    EXPECT_EQ(img.run(bp), img.output);
    expect_placed(kernel, img.output);
    EXPECT_EQ(serial_text(), std::string(kBanner) + kDecompressing +
                                 "Parsing ELF... done.\r\nBooting the kernel.\r\n");
    // Four lines on the screen, the second one empty, and the cursor below them.
    EXPECT_EQ(screen_row(0).substr(0, 34), "early console in decompress_kernel");
    // kBanner ends with a line break and kDecompressing starts with one, hence the untouched row.
    // Nothing breaks the line before "Parsing ELF", so both texts share row 2.
    EXPECT_EQ(screen_row(1), std::string(80, char(kFill)));
    EXPECT_EQ(screen_row(2).substr(0, 43), "Decompressing Orvex... Parsing ELF... done.");
    EXPECT_EQ(screen_row(3).substr(0, 19), "Booting the kernel.");
    EXPECT_EQ(bp.screen_info.orig_x, 0);
    EXPECT_EQ(bp.screen_info.orig_y, 4);
    EXPECT_EQ(heap_start, img.heap);
    EXPECT_EQ(heap_end, img.heap + 0x8000);
    // Whatever was allocated from the 32 KiB heap has been given back by the time the call
    // returns.
    EXPECT_EQ(heap_live_count, 0);
}

// The stand-in kernel's size and segment layout: about 20 MiB inflated in place from
// the loader's copy, through one inflate call in the 32 KiB heap.
TEST_F(DecompressTest, FullSizeKernelInflatesInPlaceWithTheSmallHeap) {
    bytes big = make_test_kernel(full_size_kernel_segments());
    bytes big_payload = gzip(big);
    ASSERT_GT(big.size(), 20'000'000u);
    LoaderImage img(big_payload, copy_offset_for(big.size(), big_payload.size()));
    // The inflated image has to end below the end of the compressed input, or the last writes
    // could overtake input not yet read.
    ASSERT_LT(img.output + big.size(), img.input + img.input_len);  // a real in-place run
    EXPECT_EQ(img.run(bp), img.output);
    expect_placed(big, img.output);
    EXPECT_NE(serial_text().find("done."), std::string::npos);
}

// The stand-in kernels that the build makes, small and full size, from their payloads.
class BuiltKernelTest : public DecompressTest, public ::testing::WithParamInterface<const char*> {
  protected:
    static bytes read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        // ASSERT_TRUE needs a function returning void, so a file that does not open is only
        // recorded here and yields no bytes; the caller's size check then ends the test before the
        // ELF is used.
        EXPECT_TRUE(f) << path;
        return bytes(std::istreambuf_iterator<char>(f), {});
    }
};

TEST_P(BuiltKernelTest, InflatesAndPlacesTheBuiltPayloadByteExact) {
    const std::string base = std::string(ORVEX_OUT_DIR "/") + GetParam();
    if (!ORVEX_FULL_KERNEL && base.ends_with("-full")) GTEST_SKIP() << "no full-size build";
    bytes elf = read(base + ".elf"), built = read(base + ".payload.gz");
    ASSERT_GT(elf.size(), 64u);
    LoaderImage img(built, copy_offset_for(elf.size(), built.size()));
    EXPECT_EQ(img.run(bp), img.output);
    expect_placed(elf, img.output);
}

INSTANTIATE_TEST_SUITE_P(Kernels, BuiltKernelTest, ::testing::Values("orvex", "orvex-full"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // hyphen in "orvex-full" rules out using the parameter itself.
                             std::string n = info.param;
                             return n == "orvex" ? std::string("small") : std::string("full");
                         });

TEST_F(DecompressTest, ClearsOnlyTheRandomisedPlacementFlag) {
    bp.hdr.loadflags = LOADED_HIGH | KASLR_FLAG | CAN_USE_HEAP;  // 0x83
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    img.run(bp);
    // Clearing KASLR_FLAG, bit 0x02, turns 0x83 into 0x81; the other two flags survive.
    EXPECT_EQ(bp.hdr.loadflags, 0x81);
}

TEST_F(DecompressTest, BlockWithZeroSentinelPassesUnchangedButForFlagAndCursor) {
    bp.hdr.loadflags = 0x83;
    // Non-zero bytes make any wiping visible; only i = 0x100 adds nothing, as its low byte is 0.
    // The high half is left alone because a value there would move the command line's address
    // above 4 GiB.
    for (size_t i = 0x0cc; i < 0x1c0; ++i)  // all but the command line's high half
        reinterpret_cast<uint8_t*>(&bp)[i] |= uint8_t(i);
    bp.kbd_status = 0x20;
    // Taken after the last change to the block and before the run. The fields that may
    // legitimately differ are patched into this copy below, so one memcmp covers the rest.
    boot_params before = bp;
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    img.run(bp);
    before.hdr.loadflags = 0x81;
    before.screen_info.orig_x = bp.screen_info.orig_x;
    before.screen_info.orig_y = bp.screen_info.orig_y;
    EXPECT_EQ(0, std::memcmp(&before, &bp, sizeof bp));
}

// A command line above 4 GiB whose low half is mapped as a line of its own: cut to 32
// bits, the address finds "quiet" alone; whole, it finds the serial console's option.
struct LineAbove4GiB {
    // The value is 0x100110000000: its low 32 bits equal low, and its high 32 bits are 0x1001,
    // which goes into ext_cmd_line_ptr.
    static constexpr uint64_t low = 0x10000000, high = 0x100100000000 | low;
    // Both mappings exist before the constructor body copies the strings, and they go away with
    // the object, so it has to outlive the loader's run.
    FixedMapping low_line{low, 0x1000}, high_line{high, 0x1000};
    explicit LineAbove4GiB(boot_params& bp) {
        std::strcpy(reinterpret_cast<char*>(low), "quiet");
        std::strcpy(reinterpret_cast<char*>(high), "earlyprintk=serial,ttyS0,115200");
        bp.hdr.cmd_line_ptr = uint32_t(high);
        bp.ext_cmd_line_ptr = uint32_t(high >> 32);
    }
};

// The scrub runs before the console reads the command line: a block copied from the
// image with its sentinel loses the high half of the command-line address, so the
// loader finds the line at the low half alone, while the header keeps its values.
TEST_F(DecompressTest, SentinelBlockIsScrubbedBeforeTheConsoleStarts) {
    LineAbove4GiB line(bp);
    bp.sentinel = 0xff;
    // A non-zero value outside the header gives the scrub something to clear.
    bp.kbd_status = 0x20;
    boot_setup_header hdr = bp.hdr;
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    EXPECT_EQ(img.run(bp), img.output);
    EXPECT_EQ(bp.ext_cmd_line_ptr, 0u);
    EXPECT_EQ(bp.sentinel, 0);
    EXPECT_EQ(bp.kbd_status, 0);
    EXPECT_EQ(0, std::memcmp(&hdr, &bp.hdr, sizeof hdr));
    // The line at the low half is just "quiet", so no serial port is set up and the screen is the
    // place left to see that the boot went through.
    EXPECT_EQ(early_serial_port, 0u);
    EXPECT_EQ(screen_row(3).substr(0, 19), "Booting the kernel.");
}

// The same block without the sentinel keeps its line above 4 GiB.
TEST_F(DecompressTest, BlockWithoutSentinelKeepsItsLineAbove4GiB) {
    LineAbove4GiB line(bp);
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    img.run(bp);
    // 0x3f8 is the I/O port of ttyS0, named only in the line at the high address.
    EXPECT_EQ(early_serial_port, 0x3f8u);
}

TEST_F(DecompressTest, NoScreenStillPrintsEverythingOnTheSerialPort) {
    text_screen(bp, 0, 0, 0);
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    img.run(bp);
    EXPECT_EQ(serial_text(), std::string(kBanner) + kDecompressing +
                                 "Parsing ELF... done.\r\nBooting the kernel.\r\n");
    // 0x3d4 is the index port of the colour text adapter's CRT controller, used to move the
    // cursor; without a screen it must stay untouched.
    for (const auto& a : fake_ports().writes()) EXPECT_NE(a.port, 0x3d4);
}

struct OutputCase {
    const char* name;
    uint64_t output;
};
class DecompressOutputTest : public DecompressTest,
                             public ::testing::WithParamInterface<OutputCase> {};

TEST_P(DecompressOutputTest, AddressOnA2MiBBoundaryPasses) {
    const uint64_t output = GetParam().output;
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()), output);
    EXPECT_EQ(img.run(bp), output);
    expect_placed(kernel, output);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, DecompressOutputTest,
                         ::testing::Values(OutputCase{"at 16 MiB", 0x1000000},
                                           OutputCase{"at 18 MiB", 0x1200000}),
                         RowName());

TEST_F(DecompressTest, OutputOffA2MiBBoundaryIsRefused) {
    // 0x1100000 is 17 MiB, half way between two 2 MiB boundaries. The test maps no memory for the
    // heap, input or output, so the refusal has to come before any of them is touched.
    EXPECT_THROW(decompress_kernel(reinterpret_cast<uint64_t>(&bp), 0x2000000, 0x1f00000,
                                   payload.size(), 0x1100000),
                 Halted);
    EXPECT_EQ(serial_text(), kBanner + stopped("Destination address inappropriately aligned"));
}

TEST_F(DecompressTest, HeapAt2To46IsRefused) {
    // The heap lies at 0x400001411000, above 2^46. The output, 0x400000000000, is a multiple of 2
    // MiB, so the alignment check does not stop the call first.
    EXPECT_THROW(decompress_kernel(reinterpret_cast<uint64_t>(&bp), 0x400000de1000 + 0x630000,
                                   0x400000de13b4, payload.size(), 0x400000000000),
                 Halted);
    EXPECT_EQ(serial_text(), kBanner + stopped("Destination address too large"));
}

TEST_F(DecompressTest, HeapJustBelow2To46Passes) {
    // 2^46 - 1, the highest heap address that passes. The 32 KiB heap itself runs on past 2^46, so
    // the mapping covers 1 MiB on either side of the boundary.
    const uint64_t heap = 0x3fffffffffff;
    FixedMapping heap_memory(0x3ffffff00000, 0x200000);
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    EXPECT_EQ(decompress_kernel(reinterpret_cast<uint64_t>(&bp), heap, img.input, img.input_len,
                                img.output),
              img.output);
    expect_placed(kernel, img.output);
}

// The output area runs from the output address up to output + the block's init_size.
struct InitrdCase {
    const char* name;
    uint64_t offset;  // from the output address
    uint64_t size;
    bool refused;
};
class DecompressInitrdTest : public DecompressTest,
                             public ::testing::WithParamInterface<InitrdCase> {};

constexpr uint32_t kInitSize = 0x278000;

TEST_P(DecompressInitrdTest, InitrdInTheOutputAreaStopsTheBootBeforeInflating) {
    const InitrdCase& c = GetParam();
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    bp.hdr.init_size = kInitSize;
    // The field has 32 bits, so the output address plus the offset has to stay below 4 GiB for the
    // case to mean what it says.
    bp.hdr.ramdisk_image = uint32_t(img.output + c.offset);
    bp.hdr.ramdisk_size = uint32_t(c.size);
    if (!c.refused) {
        EXPECT_EQ(img.run(bp), img.output);
        return;
    }
    EXPECT_THROW(img.run(bp), Halted);
    // kDecompressing is absent, which shows that the stop came before inflating.
    EXPECT_EQ(serial_text(), kBanner + stopped("Destination area overlaps the initrd"));
}

// Both ranges are half-open. An initrd at offset 0x277fff shares one byte with the area and is
// refused; one at 0x278000 shares none. The negative offset wraps in 64 bits, so adding it gives
// output - 0x300000 and the initrd ends exactly at the output address.
INSTANTIATE_TEST_SUITE_P(
    Area, DecompressInitrdTest,
    ::testing::Values(InitrdCase{"inside", 0xe0000, 0x300000, true},
                      InitrdCase{"in its last byte", kInitSize - 1, 0x1000, true},
                      InitrdCase{"ending where it starts", uint64_t(-0x300000), 0x300000, false},
                      InitrdCase{"starting where it ends", kInitSize, 0x300000, false}),
    RowName());

struct BadKernel {
    // Used unchanged as the test's name, hence the underscores.
    const char* what;
    std::function<bytes(const bytes& kernel, const bytes& payload)> payload;
    const char* message;
    bool parsed;  // "Parsing ELF... " came before the message
};
class DecompressFailureTest : public DecompressTest,
                              public ::testing::WithParamInterface<BadKernel> {};

TEST_P(DecompressFailureTest, StopsWithItsMessage) {
    const BadKernel& c = GetParam();
    bytes bad = c.payload(kernel, payload);
    // The extra 64 KiB leaves room for payloads that inflate to more than the small kernel, such
    // as the one with 586 program headers.
    LoaderImage img(bad, copy_offset_for(kernel.size() + (64 << 10), bad.size()));
    EXPECT_THROW(img.run(bp), Halted);
    EXPECT_EQ(serial_text(), std::string(kBanner) + kDecompressing +
                                 (c.parsed ? "Parsing ELF... " : "") + stopped(c.message));
}

bytes many_headers(int count) {
    // Type 6 is PT_PHDR, which is not loaded; these entries just fill the table. Entry 0 becomes
    // the one PT_LOAD segment. Its file offset, 0x9000, clears the table: 586 headers end at 64 +
    // 586 * 56 = 32880, or 0x8070.
    std::vector<test_segment> s(count, test_segment{6, 0, 0x1000000, 0, 0});
    s[0] = {1, 0x9000, 0x1000000, 0x100, 0x100};
    return gzip(make_test_kernel(s));
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DecompressFailureTest,
    ::testing::Values(BadKernel{"truncated",
                                [](const bytes&, bytes p) {
                                    // The gzip header stays whole, so the input runs out in the
                                    // middle of the deflate data.
                                    p.resize(p.size() * 2 / 3);
                                    return p;
                                },
                                "read error", false},
                      BadKernel{"damaged",
                                [](const bytes&, bytes p) {
                                    // Byte 10 is the first after the fixed gzip header. Its bits 1
                                    // and 2 hold the first deflate block's type, and setting both
                                    // gives 3, which is reserved.
                                    p[10] |= 0x06;
                                    return p;
                                },
                                "uncompression error", false},
                      BadKernel{"name_without_end",
                                [](const bytes& k, const bytes&) {
                                    bytes p = gzip(k);
                                    // Flag 0x08 announces a file name ending in a zero byte. The
                                    // loop sets the top bit of all bytes from there on, so no zero
                                    // is left to end it.
                                    p[3] |= 0x08;
                                    for (size_t i = 10; i < p.size(); ++i) p[i] |= 0x80;
                                    return p;
                                },
                                "header error", false},
                      BadKernel{"not_gzip", [](const bytes& k, const bytes&) { return k; },
                                "Not a gzip file", false},
                      BadKernel{"not_elf",
                                [](const bytes& k, const bytes&) {
                                    bytes b = k;
                                    // An ELF file starts with 0x7f. The payload is still valid
                                    // gzip, so the failure shows after inflating but before
                                    // "Parsing ELF... ".
                                    b[0] = 0x7e;
                                    return gzip(b);
                                },
                                "Kernel is not a valid ELF file", false},
                      BadKernel{"586_program_headers",
                                [](const bytes&, const bytes&) { return many_headers(586); },
                                "Failed to allocate space for phdrs", true},
                      BadKernel{"segment_above_its_source",
                                [](const bytes& k, const bytes&) {
                                    bytes b = k;
                                    uint64_t paddr = 0x1000000 + (8 << 20);
                                    // Overwrites p_paddr, at 0x18 in the fourth program header,
                                    // after the 64-byte ELF header and three 56-byte entries: file
                                    // offset 256. The destination becomes output + 8 MiB, above
                                    // where the segment lies in the inflated image, and the loader
                                    // refuses to move a segment upwards.
                                    std::memcpy(b.data() + 64 + 56 * 3 + 0x18, &paddr, 8);
                                    return gzip(b);
                                },
                                "Kernel is not a valid ELF file", true}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(DecompressTest, FiveHundredEightyFiveProgramHeadersPass) {
    // 585 headers of 56 bytes take 32760 of the heap's 32768 bytes, while 586 would need 32816.
    // With 8 bytes to spare, the table fits only if the memory used for inflating has been
    // released first.
    bytes p = many_headers(585);
    LoaderImage img(p, copy_offset_for(64 << 10, p.size()));
    EXPECT_EQ(img.run(bp), img.output);
}

}  // namespace
}  // namespace boot::testing
