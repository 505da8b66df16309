/*
 * Checks assemble_image from both sides: that a good setup and loader pair gives a file whose
 * header fields, PE view and checksum agree with each other, and that a pair with one broken rule
 * is refused with a fitting message. The fixture builds the good pair, and the refusal table holds
 * small edits applied to copies of it. Kernel version texts and a zero-filled segment past the
 * file's end are tested on their own.
 */
#include "boot/tools/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "boot/boot_params.h"
#include "boot/tools/payload_facts.h"
#include "tests/host/tools/fixtures.h"

namespace boot::tools::testing {
namespace {

// Reads by memcpy because header fields sit at unaligned offsets such as 0x9a + 0x10. There is no
// bounds check, so off + sizeof(T) must lie within the file.
template <typename T>
T at(const bytes& f, size_t off) {
    T v;
    std::memcpy(&v, f.data() + off, sizeof v);
    return v;
}

// Members initialise in declaration order, so payload must stay above loader, which is built from
// it. GoogleTest makes a new fixture for each test, so edits do not carry over.
struct ImageTest : ::testing::Test {
    bytes payload = gzip(kernel_elf(random_bytes(3000)));
    setup_program setup = small_setup();
    loader_program loader =
        small_loader(payload, choose_copy_offset(inspect_payload(payload, "payload")));
};

TEST_F(ImageTest, FinishedFileKeepsTheLayoutRelations) {
    setup.image_end = 0x5230;
    built_image img = assemble_image(setup, loader);
    const bytes& f = img.file;
    auto h = at<boot_setup_header>(f, BP_HDR);
    // The loader part starts after the boot sector and the setup sectors: (2 + 1) * 512 = 0x600
    // here.
    const size_t pm = (h.setup_sects + 1) * 512u;

    EXPECT_EQ(h.setup_sects, 2);  // 0x400 bytes of setup plus 0x20 of .reloc
    // syssize counts 16-byte units, so the part from pm to the end must be a multiple of 16 long,
    // trailer included.
    EXPECT_EQ(pm + h.syssize * 16u, f.size());
    // payload_offset is relative to pm, not to the start of the file. The three bytes are the gzip
    // magic and the deflate method.
    EXPECT_EQ(f[pm + h.payload_offset], 0x1f);
    EXPECT_EQ(f[pm + h.payload_offset + 1], 0x8b);
    EXPECT_EQ(f[pm + h.payload_offset + 2], 0x08);
    EXPECT_EQ(h.payload_length, payload.size());
    EXPECT_EQ(0, std::memcmp(f.data() + pm, loader.bytes.data(), loader.bytes.size()));
    // kernel_version is relative to 0x200, and the comparison also needs the text's NUL to have
    // survived.
    EXPECT_STREQ(reinterpret_cast<const char*>(f.data() + 0x200 + h.kernel_version),
                 kSetupVersionText);
    EXPECT_EQ(f[0x1ef], 0xff);
    EXPECT_EQ(f[0x1f0], 0xff);
    EXPECT_EQ(h.boot_flag, 0xaa55);
    // The two-byte jump sits at 0x200, and its displacement counts from the next instruction at
    // 0x202.
    EXPECT_EQ(0x202 + h.jump[1], SETUP_ENTRY_OFFSET);
    EXPECT_EQ(h.init_size, loader.copy_offset + loader.extent);
    EXPECT_EQ(h.heap_end_ptr, 0x5230);  // the heap begins where the zero-filled data ends
    EXPECT_EQ(img.summary.overhead, f.size() - payload.size());

    // PE view: entry, image size and the empty relocation block.
    EXPECT_EQ(at<uint32_t>(f, 0x3c), 0x82u);
    // The PE signature at 0x82 and the 20-byte COFF header put the optional header at 0x82 + 4 +
    // 20 = 0x9a; the entry point is at 0x10 in it and the image size at 0x38.
    EXPECT_EQ(at<uint32_t>(f, 0x9a + 0x10), pm + LOADER_PE_ENTRY);
    EXPECT_EQ(at<uint32_t>(f, 0x9a + 0x38), h.init_size);
    // The block starts 32 bytes before pm and is 10 long: an 8-byte header and one padding entry
    // of type 0. Its page address points just behind itself, 0x5ea when pm is 0x600.
    EXPECT_EQ(at<uint32_t>(f, pm - 32), pm - 22);
    EXPECT_EQ(at<uint32_t>(f, pm - 28), 10u);
    EXPECT_EQ(at<uint16_t>(f, pm - 24), 0u);
}

TEST_F(ImageTest, CrcRegisterOverTheWholeFileEndsAtZero) {
    const bytes f = assemble_image(setup, loader).file;
    EXPECT_EQ(crc32_register(f), 0u);
    // The positions cover the first byte, the setup_sects field, the middle, the last byte before
    // the 4-byte trailer and the trailer itself. A CRC detects any single flipped bit.
    for (size_t pos : {size_t(0), size_t(0x1f1), f.size() / 2, f.size() - 5, f.size() - 1}) {
        bytes g = f;
        g[pos] ^= 0x40;
        EXPECT_NE(crc32_register(g), 0u) << "byte " << pos;
    }
}

TEST_F(ImageTest, SetupSectorsCoverTheSetupAndTheRelocBlock) {
    const struct {
        size_t setup_size;
        unsigned sects;
    } cases[] = {{0x2a8, 1}, {0x3e0, 1}, {0x3e1, 2}, {0x37e0, 27}};
    // The 0x20 bytes of .reloc are added before rounding up, and the boot sector is not counted:
    // 0x3e0 gives 0x400, two sectors, so 1, while 0x3e1 spills into a third and gives 2. 0x37e0
    // fills 28 sectors exactly, the largest setup allowed.
    for (const auto& c : cases) {
        auto img = assemble_image(small_setup(c.setup_size), loader);
        EXPECT_EQ(img.summary.setup_sects, c.sects) << c.setup_size;
        EXPECT_EQ(img.file[0x1f1], c.sects);
    }
}

TEST(KernelVersion, FormIsReleaseUserHostTagAndDate) {
    EXPECT_TRUE(kernel_version_in_form(kSetupVersionText));
    EXPECT_TRUE(kernel_version_in_form("10.22.3 (a@b.c) #rc1 Thu Jan 1 00:00:00 UTC 1970"));
    // Each text breaks one rule: release parts, the @, the #, a day padded with zero or with a
    // space, the seconds, the month name, and plain ASCII.
    for (const char* bad :
         {"0.1 (a@b) #1 Mon Dec 21 19:39:25 UTC 2026", "0.1.0 (ab) #1 Mon Dec 21 19:39:25 UTC 2026",
          "0.1.0 (a@b) 1 Mon Dec 21 19:39:25 UTC 2026",
          "0.1.0 (a@b) #1 Mon Dec 01 19:39:25 UTC 2026",
          "0.1.0 (a@b) #1 Mon Dec  1 19:39:25 UTC 2026", "0.1.0 (a@b) #1 Mon Dec 21 19:39 UTC 2026",
          "0.1.0 (a@b) #1 Mon Xyz 21 19:39:25 UTC 2026",
          "0.1.0 (a\xe9@b) #1 Mon Dec 21 19:39:25 UTC 2026"})
        EXPECT_FALSE(kernel_version_in_form(bad)) << bad;
}

// mutate may edit either program or replace it whole; message is a part of the expected error
// text, not all of it.
struct refusal {
    const char* name;
    std::function<void(setup_program&, loader_program&)> mutate;
    const char* message;
};

// Zeros shrink to very little, so inflation writes far more than it reads and soon catches up with
// input placed only 0x1000 higher.
bytes zero_kernel_payload() { return gzip(kernel_elf(bytes(200000, 0))); }

// Some rows sit just past a limit. A setup of 0x37e1 bytes needs 28 setup sectors, one more than
// allowed. A memory size of 1 << 40 from 0x1000000 ends at 0x10001000000. In the wrong CRC row,
// length - 5 is the checksum's top byte, as the last 4 bytes of a gzip member hold the size.
const refusal kRefusals[] = {
    {"setup byte below its entry", [](auto& s, auto&) { s.bytes[0x100] = 1; }, "must be zero"},
    {"setup entry elsewhere", [](auto& s, auto&) { s.entry = 0x26a; }, "entry at 0x26a"},
    {"setup without signature", [](auto& s, auto&) { s.bytes.back() = 0; }, "setup signature"},
    {"setup too large", [](auto& s, auto&) { s = small_setup(0x37e1); }, "at most 27"},
    {"setup end inside its bytes", [](auto& s, auto&) { s.image_end = s.bytes.size() - 1; },
     "lies before its bytes"},
    {"setup end leaving no heap or stack", [](auto& s, auto&) { s.image_end = 0xfe01; },
     "no room for a heap"},
    {"setup too short", [](auto& s, auto&) { s.bytes.resize(0x26a); }, "too short"},
    {"version text out of form", [](auto& s, auto&) { s.bytes[s.version_offset + 1] = ','; },
     "is not \"release"},
    {"version text without its NUL",
     [](auto& s, auto&) { s.bytes[s.version_offset + s.version_capacity - 1] = 'x'; },
     "not NUL-terminated"},
    {"version room outside the setup", [](auto& s, auto&) { s.version_offset = 0x3d0; },
     "outside its data"},
    {"copy offset that inflation overtakes",
     [](auto&, auto& l) { l = small_loader(zero_kernel_payload(), 0x1000); },
     "overtake the payload"},
    {"copy offset off the page grid", [](auto&, auto& l) { l.copy_offset += 8; },
     "multiple of 4096"},
    {"payload cut short",
     [](auto&, auto& l) {
         bytes gz = gzip(kernel_elf(random_bytes(3000)));
         // Drops the 8-byte trailer and 92 bytes of the stream. small_loader then takes the
         // shorter length, so the layout still fits and only the stream is at fault.
         gz.resize(gz.size() - 100);
         l = small_loader(gz, 0x10000);
     },
     "cut short"},
    {"payload not gzip", [](auto&, auto& l) { l.bytes[l.payload_offset] = 0; },
     "not a gzip member"},
    {"gzip fields the loader would inflate",
     [](auto&, auto& l) { l.bytes[l.payload_offset + 3] = 0x04; }, "gzip flags 0x4"},
    {"kernel segment copied upwards",
     [](auto&, auto& l) {
         // The second segment would go from file offset 0x1000 to 0x2000 above the kernel's base.
         // It also lies in the first one's memory, which ends at 0x1003064, yet the row expects
         // the copy message.
         l = small_loader(
             gzip(with_second_segment(kernel_elf(random_bytes(100)), 0x1002000, 0x1000)), 0x10000);
     },
     "copied upwards"},
    {"kernel segment with file bytes past the file",
     [](auto&, auto& l) { l = small_loader(gzip(kernel_with_segment_past_the_file(16)), 0x10000); },
     "outside"},
    {"kernel segments overlapping in memory",
     [](auto&, auto& l) { l = small_loader(gzip(overlapping_kernel()), 0x10000); },
     "segments 0 and 1 overlap in memory (0x1000000-0x1003064 and 0x1000064-0x1000074)"},
    {"kernel with more program headers than the loader's heap holds",
     [](auto&, auto& l) { l = small_loader(gzip(kernel_with_headers(700)), 0x10000); },
     "loader build/loader.elf: payload: kernel: 700 program headers"},
    {"kernel memory beyond a 32-bit init_size",
     [](auto&, auto& l) { l = small_loader(gzip(kernel_with_memory(uint64_t(1) << 40)), 0x10000); },
     "segment 0's memory ends at 0x10001000000, more than the 0xfffff000 bytes"},
    {"payload with the wrong CRC-32",
     [](auto&, auto& l) { l.bytes[l.payload_offset + l.payload_length - 5] ^= 0x80; },
     "loader build/loader.elf: payload: the gzip trailer's CRC-32 "},
    {"kernel not linked at 16 MiB",
     [](auto&, auto& l) {
         l = small_loader(gzip(kernel_elf(random_bytes(100), 0x2000000)), 0x10000);
     },
     "not at 0x1000000"},
    {"code not behind the payload", [](auto&, auto& l) { l.code_start += 16; }, "16-byte boundary"},
    {"trailer reaching the zero-initialised data",
     [](auto&, auto& l) { l.bss_start = l.bytes.size(); }, "CRC trailer"},
};

// Zero-filled memory alone reads nothing from the file, so the loader's rule lets its
// offset point anywhere; the build must judge such a kernel by the same rule.
TEST_F(ImageTest, AZeroFilledSegmentMayHaveAnOffsetPastTheFile) {
    const bytes kernel = kernel_with_segment_past_the_file(0);
    // The extent runs from 0x1000000 to the second segment's end: 0x1004000 + 16 gives 0x4010.
    EXPECT_EQ(check_kernel(kernel, "kernel"), 0x4010u);
    EXPECT_NO_THROW(assemble_image(setup, small_loader(gzip(kernel), 0x10000)));
}

TEST_F(ImageTest, RefusesInputsThatBreakTheLayout) {
    for (const auto& r : kRefusals) {
        // Fresh copies for each row, so one edit cannot cause the next row's refusal.
        setup_program s = setup;
        loader_program l = loader;
        // Must run before the names are set, as a row that assigns a whole new program would wipe
        // them.
        r.mutate(s, l);
        // Each refusal names the file it is about.
        s.what = "setup program build/setup.elf";
        l.what = "loader build/loader.elf";
        try {
            assemble_image(s, l);
            // Reached only when nothing was thrown. It records the failure without stopping, so
            // the remaining rows still run.
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const image_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(r.message), std::string::npos) << r.name << ": " << message;
            EXPECT_TRUE(message.starts_with(s.what + ": ") || message.starts_with(l.what + ": "))
                << r.name << ": " << message;
        }
    }
}

}  // namespace
}  // namespace boot::tools::testing
