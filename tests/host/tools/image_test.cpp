#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "boot/boot_params.h"
#include "boot/tools/image.h"
#include "boot/tools/payload_facts.h"
#include "tests/host/tools/fixtures.h"

namespace boot::tools::testing {
namespace {

const std::string kVersion = "0.1.0 (builder@host) #1 Mon Dec 21 19:39:25 UTC 2026";

template <typename T>
T at(const bytes& f, size_t off) {
    T v;
    std::memcpy(&v, f.data() + off, sizeof v);
    return v;
}

struct ImageTest : ::testing::Test {
    bytes payload = gzip(kernel_elf(random_bytes(3000)));
    setup_program setup = small_setup();
    loader_program loader = small_loader(payload, choose_copy_offset(inspect_payload(payload)));
};

TEST_F(ImageTest, FinishedFileKeepsTheLayoutRelations) {
    built_image img = assemble_image(setup, loader, kVersion);
    const bytes& f = img.file;
    auto h = at<boot_setup_header>(f, BP_HDR);
    const size_t pm = (h.setup_sects + 1) * 512u;

    EXPECT_EQ(h.setup_sects, 2);  // 0x400 bytes of setup plus 0x20 of .reloc
    EXPECT_EQ(pm + h.syssize * 16u, f.size());
    EXPECT_EQ(f[pm + h.payload_offset], 0x1f);
    EXPECT_EQ(f[pm + h.payload_offset + 1], 0x8b);
    EXPECT_EQ(f[pm + h.payload_offset + 2], 0x08);
    EXPECT_EQ(h.payload_length, payload.size());
    EXPECT_EQ(0, std::memcmp(f.data() + pm, loader.bytes.data(), loader.bytes.size()));
    EXPECT_STREQ(reinterpret_cast<const char*>(f.data() + 0x200 + h.kernel_version),
                 kVersion.c_str());
    EXPECT_EQ(f[0x1ef], 0xff);
    EXPECT_EQ(f[0x1f0], 0xff);
    EXPECT_EQ(h.boot_flag, 0xaa55);
    EXPECT_EQ(0x202 + h.jump[1], SETUP_ENTRY_OFFSET);
    EXPECT_EQ(h.init_size, loader.copy_offset + loader.extent);
    EXPECT_EQ(img.summary.overhead, f.size() - payload.size());

    // PE view: entry, image size and the empty relocation block.
    EXPECT_EQ(at<uint32_t>(f, 0x3c), 0x82u);
    EXPECT_EQ(at<uint32_t>(f, 0x9a + 0x10), pm + LOADER_PE_ENTRY);
    EXPECT_EQ(at<uint32_t>(f, 0x9a + 0x38), h.init_size);
    EXPECT_EQ(at<uint32_t>(f, pm - 32), pm - 22);
    EXPECT_EQ(at<uint32_t>(f, pm - 28), 10u);
    EXPECT_EQ(at<uint16_t>(f, pm - 24), 0u);
}

TEST_F(ImageTest, CrcRegisterOverTheWholeFileEndsAtZero) {
    const bytes f = assemble_image(setup, loader, kVersion).file;
    EXPECT_EQ(crc32_register(f), 0u);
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
    } cases[] = {{0x2e0, 1}, {0x3e0, 1}, {0x3e1, 2}, {0x37e0, 27}};
    for (const auto& c : cases) {
        auto img = assemble_image(small_setup(c.setup_size), loader, kVersion);
        EXPECT_EQ(img.summary.setup_sects, c.sects) << c.setup_size;
        EXPECT_EQ(img.file[0x1f1], c.sects);
    }
}

TEST(KernelVersion, HasTheReleaseUserHostTagAndDateForm) {
    EXPECT_EQ(format_kernel_version("0.1.0", "bob smith", "nvr-07\n", "1", 1798054765),
              "0.1.0 (bobsmith@nvr-07) #1 Wed Dec 23 19:39:25 UTC 2026");
    EXPECT_EQ(format_kernel_version("1.2.3", "", "", "7", 0),
              "1.2.3 (unknown@unknown) #7 Thu Jan 1 00:00:00 UTC 1970");
}

struct refusal {
    const char* name;
    std::function<void(setup_program&, loader_program&, std::string&)> mutate;
    const char* message;
};

// Adds a second loadable segment of 16 bytes whose source lies at offset in the file.
bytes with_second_segment(bytes kernel, uint64_t paddr, uint64_t offset) {
    kernel[0x38] = 2;  // e_phnum
    const size_t ph = 64 + 56;
    const uint32_t type = 1;
    const uint64_t size = 16;
    std::memcpy(&kernel[ph], &type, 4);
    std::memcpy(&kernel[ph + 0x08], &offset, 8);
    std::memcpy(&kernel[ph + 0x18], &paddr, 8);
    std::memcpy(&kernel[ph + 0x20], &size, 8);
    std::memcpy(&kernel[ph + 0x28], &size, 8);
    return kernel;
}

bytes zero_kernel_payload() { return gzip(kernel_elf(bytes(200000, 0))); }

const refusal kRefusals[] = {
    {"setup byte below its entry", [](auto& s, auto&, auto&) { s.bytes[0x100] = 1; },
     "must be zero"},
    {"setup entry elsewhere", [](auto& s, auto&, auto&) { s.entry = 0x26a; }, "entry at 0x26a"},
    {"setup without signature", [](auto& s, auto&, auto&) { s.bytes.back() = 0; },
     "setup signature"},
    {"setup too large", [](auto& s, auto&, auto&) { s = small_setup(0x37e1); }, "at most 27"},
    {"setup too short", [](auto& s, auto&, auto&) { s.bytes.resize(0x26a); }, "too short"},
    {"version text too long", [](auto&, auto&, auto& v) { v = std::string(100, 'x'); },
     "do not fit"},
    {"version text not 7-bit", [](auto&, auto&, auto& v) { v += '\x80'; }, "7-bit"},
    {"version room outside the setup", [](auto& s, auto&, auto&) { s.version_offset = 0x3c0; },
     "outside its data"},
    {"copy offset that inflation overtakes",
     [](auto&, auto& l, auto&) { l = small_loader(zero_kernel_payload(), 0x1000); },
     "overtake the payload"},
    {"copy offset off the page grid", [](auto&, auto& l, auto&) { l.copy_offset += 8; },
     "multiple of 4096"},
    {"payload cut short",
     [](auto&, auto& l, auto&) {
         bytes gz = gzip(kernel_elf(random_bytes(3000)));
         gz.resize(gz.size() - 100);
         l = small_loader(gz, 0x10000);
     },
     "cut short"},
    {"payload not gzip", [](auto&, auto& l, auto&) { l.bytes[l.payload_offset] = 0; },
     "not a gzip member"},
    {"gzip fields the loader would inflate",
     [](auto&, auto& l, auto&) { l.bytes[l.payload_offset + 3] = 0x04; }, "gzip flags 0x4"},
    {"kernel segment copied upwards",
     [](auto&, auto& l, auto&) {
         l = small_loader(gzip(with_second_segment(kernel_elf(random_bytes(100)), 0x1002000,
                                                   0x1000)),
                          0x10000);
     },
     "copied upwards"},
    {"kernel not linked at 16 MiB",
     [](auto&, auto& l, auto&) {
         l = small_loader(gzip(kernel_elf(random_bytes(100), 0x2000000)), 0x10000);
     },
     "not at 0x1000000"},
    {"code not behind the payload", [](auto&, auto& l, auto&) { l.code_start += 16; },
     "16-byte boundary"},
    {"trailer reaching the zero-initialised data",
     [](auto&, auto& l, auto&) { l.bss_start = l.bytes.size(); }, "CRC trailer"},
};

TEST_F(ImageTest, RefusesInputsThatBreakTheLayout) {
    for (const auto& r : kRefusals) {
        setup_program s = setup;
        loader_program l = loader;
        std::string v = kVersion;
        r.mutate(s, l, v);
        try {
            assemble_image(s, l, v);
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const image_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos)
                << r.name << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace boot::tools::testing
