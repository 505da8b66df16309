// The tools as the build runs them: a refusal ends with a non-zero exit, says why on
// standard error and leaves no output file; a write that fails leaves none either.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/host/setup/row_name.h"
#include "tests/host/tools/fixtures.h"

namespace boot::tools::testing {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int exit_code;
    std::string err;
};

class ToolCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/orvex-tools-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    void put(const std::string& name, const bytes& b) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
    // A shell command line, run in the test's folder.
    Ran run(const std::string& line) {
        int status = std::system(("cd " + dir.string() + " && " + line + " 2>stderr.txt").c_str());
        std::ifstream in(dir / "stderr.txt");
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    }
    // The files whose names begin with out and a dot: what a write of out left behind.
    std::vector<std::string> temporaries(const std::string& out) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with(out + "."))
                found.push_back(e.path().filename());
        return found;
    }
    // Exits non-zero, says `message` and leaves neither out nor a temporary file of it.
    void expect_refusal(const std::string& line, const std::string& message,
                        const std::string& out) {
        Ran r = run(line);
        EXPECT_NE(r.exit_code, 0) << line;
        EXPECT_NE(r.err.find(message), std::string::npos) << line << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / out)) << line;
        EXPECT_EQ(temporaries(out), std::vector<std::string>{}) << line;
    }
    // A file-size limit cuts the write of `out` short: `line` must not leave it half
    // written, whether the limit's signal is ignored or not. Without the limit it writes
    // more than `size` bytes.
    void expect_whole_write(const std::string& line, const std::string& out, uintmax_t size) {
        for (const char* signal : {"trap '' XFSZ; ", ""})
            expect_refusal(std::string("(ulimit -f 16; ") + signal + "exec " + line + ")",
                           "cannot write " + out, out);
        Ran r = run(line);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_GT(fs::file_size(dir / out), size);
    }

    fs::path dir;
};

template <typename T>
void set(bytes& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

const std::string kMkpayload = MKPAYLOAD, kMkimage = MKIMAGE, kMkfiller = MKFILLER;
const char kOverlap[] = "segments 0 and 1 overlap in memory";

TEST_F(ToolCommand, PayloadStepRefusesOverlappingSegments) {
    put("kernel.elf", overlapping_kernel());
    expect_refusal(kMkpayload + " kernel.elf kernel.gz", kOverlap, "kernel.gz");
}

TEST_F(ToolCommand, ImageStepsRefuseAPayloadWithOverlappingSegments) {
    bytes payload = gzip(overlapping_kernel());
    put("payload.gz", payload);
    expect_refusal(kMkimage + " copy-offset payload.gz copy.ld", kOverlap, "copy.ld");

    setup_program setup = small_setup();
    put("loader.elf", loader_elf(payload, 0x10000).serialize());
    put("setup.bin", setup.bytes);
    put("setup.elf", setup_elf(setup).serialize());
    const std::string image = kMkimage +
                              " image --loader loader.elf --setup-bin setup.bin "
                              "--setup-elf setup.elf --out orvex.img";
    expect_refusal(image, kOverlap, "orvex.img");

    // The same inputs with a kernel that the loader can place give the image.
    put("loader.elf", loader_elf(gzip(kernel_elf(random_bytes(100))), 0x10000).serialize());
    Ran r = run(image);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "orvex.img"));
}

// Checked before a byte is read: an allocation anywhere near the file's size stops the
// tool under the sanitizer's limit, with another message.
TEST_F(ToolCommand, PayloadStepRefusesA4GiBKernelUnread) {
    put("huge.elf", {});
    fs::resize_file(dir / "huge.elf", uint64_t(4) << 30);  // sparse: no disk, no time
    expect_refusal("ASAN_OPTIONS=max_allocation_size_mb=256 " + kMkpayload + " huge.elf huge.gz",
                   "4 GiB or more", "huge.gz");
}

TEST_F(ToolCommand, PayloadStepLeavesNoPartialPayload) {
    put("kernel.elf", kernel_elf(random_bytes(200000)));
    expect_whole_write(kMkpayload + " kernel.elf kernel.gz", "kernel.gz", 200000);
}

TEST_F(ToolCommand, FillerStepLeavesNoPartialFiller) {
    expect_whole_write(kMkfiller + " text 200000 text.bin", "text.bin", 199999);
}

// Another build's temporary file under the name that a fixed scheme would pick is left
// alone, and an output that cannot be renamed into place leaves no temporary file.
TEST_F(ToolCommand, PayloadStepWritesThroughATemporaryFileOfItsOwn) {
    put("kernel.elf", kernel_elf(random_bytes(1000)));
    fs::create_directory(dir / "kernel.gz.tmp");
    Ran r = run(kMkpayload + " kernel.elf kernel.gz");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(temporaries("kernel.gz"), std::vector<std::string>{"kernel.gz.tmp"});
    EXPECT_EQ(read_file((dir / "kernel.gz").string()), gzip(kernel_elf(random_bytes(1000))));
    EXPECT_EQ(fs::status(dir / "kernel.gz").permissions(),
              fs::status(dir / "kernel.elf").permissions());  // both as the umask allows

    fs::create_directories(dir / "taken.gz" / "inside");
    r = run(kMkpayload + " kernel.elf taken.gz");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("cannot write taken.gz: "), std::string::npos) << r.err;
    EXPECT_EQ(temporaries("taken.gz"), std::vector<std::string>{});
}

// What a write reads back must be what it wrote, byte for byte.
TEST_F(ToolCommand, ReadBackRefusesAFileThatDiffers) {
    const bytes written = random_bytes(5000);
    const std::string path = (dir / "out.bin").string();
    struct Row {
        const char* name;
        bytes on_disk;
        const char* message;  // "" when it holds what was written
    };
    bytes flipped = written, short_one = written;
    flipped[4321] ^= 0x10;
    short_one.pop_back();
    const Row rows[] = {
        {"the same bytes", written, ""},
        {"one bit flipped", flipped, "reads back as 5000 bytes with CRC-32 "},
        {"one byte short", short_one, "reads back as 4999 bytes with CRC-32 "},
    };
    for (const Row& row : rows) {
        put("out.bin", row.on_disk);
        std::string refusal;
        try {
            check_file_holds(path, written);
        } catch (const image_error& e) {
            refusal = e.what();
        }
        if (*row.message)
            EXPECT_EQ(refusal.find(path + " " + row.message), 0u) << row.name << ": " << refusal;
        else
            EXPECT_EQ(refusal, "") << row.name;
    }
}

// Each kernel that the loader would refuse stops the payload step at once, with a message
// that names the file and the fault.
struct KernelRow {
    const char* name;
    std::function<void(const fs::path& kernel)> make;
    const char* message;
};

void write_bytes(const fs::path& path, const bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

const KernelRow kKernelRows[] = {
    {"700 program headers", [](const fs::path& p) { write_bytes(p, kernel_with_headers(700)); },
     "kernel.elf: 700 program headers (0x9920 bytes); the loader's heap holds a table of at "
     "most 585 (0x7ff8 bytes)"},
    {"a tebibyte of memory",
     [](const fs::path& p) { write_bytes(p, kernel_with_memory(uint64_t(1) << 40)); },
     "kernel.elf: segment 0's memory ends at 0x10001000000, more than the 0xfffff000 bytes past "
     "0x1000000 that a 32-bit init_size covers"},
    {"cut inside its file header",
     [](const fs::path& p) {
         bytes k = kernel_elf(random_bytes(100));
         k.resize(0x37);
         write_bytes(p, k);
     },
     "kernel.elf: ELF record at 0x36 lies outside the file"},
    {"a segment's bytes past the end of the file",
     [](const fs::path& p) { write_bytes(p, kernel_with_segment_past_the_file(16)); },
     "kernel.elf: ELF data of 0x10 bytes at 0x100000 lies outside the file of 0x1064 bytes"},
    {"a 32-bit ELF file",
     [](const fs::path& p) {
         bytes k = kernel_elf(random_bytes(100));
         k[4] = 1;                   // ELFCLASS32
         set<uint16_t>(k, 0x12, 3);  // i386
         set<uint16_t>(k, 0x30, 0);  // e_shnum of the 32-bit header: no sections
         write_bytes(p, k);
     },
     "kernel.elf: a 32-bit ELF file; the loader places an x86-64 (ELF64) kernel"},
    {"a folder", [](const fs::path& p) { fs::create_directory(p); },
     "cannot read kernel.elf: a folder, not a file"},
    {"missing", [](const fs::path&) {}, "cannot read kernel.elf: No such file or directory"},
};

class KernelRefusal : public ToolCommand, public ::testing::WithParamInterface<KernelRow> {};

TEST_P(KernelRefusal, PayloadStepSaysWhy) {
    GetParam().make(dir / "kernel.elf");
    expect_refusal(kMkpayload + " kernel.elf kernel.gz", GetParam().message, "kernel.gz");
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelRefusal, ::testing::ValuesIn(kKernelRows),
                         boot::testing::RowName());

// A payload from elsewhere than the payload step is judged whole by copy-offset too.
TEST_F(ToolCommand, CopyOffsetRefusesPayloadsTheLoaderWouldNotTake) {
    bytes wrong_crc = gzip(kernel_elf(random_bytes(100)));
    wrong_crc[wrong_crc.size() - 8] ^= 1;
    const struct {
        bytes payload;
        std::string message;
    } rows[] = {
        {wrong_crc, "payload.gz: the gzip trailer's CRC-32 "},
        {gzip(kernel_with_headers(700)), "payload.gz: kernel: 700 program headers"},
        {gzip(kernel_with_memory(uint64_t(1) << 40)),
         "payload.gz: kernel: segment 0's memory ends at 0x10001000000"},
    };
    for (const auto& row : rows) {
        put("payload.gz", row.payload);
        expect_refusal(kMkimage + " copy-offset payload.gz copy.ld", row.message, "copy.ld");
    }
}

// A loadable segment without bytes at address 0 takes no part, as at boot: every step
// takes the kernel and init_size covers its real segments.
TEST_F(ToolCommand, AnEmptySegmentAtZeroPassesEveryStep) {
    bytes kernel = with_second_segment(kernel_elf(random_bytes(100)), 0, 0, 0);
    set<uint64_t>(kernel, 64 + 56 + 0x28, 0);  // p_memsz
    put("kernel.elf", kernel);
    for (const std::string& line :
         {kMkpayload + " kernel.elf kernel.gz", kMkimage + " copy-offset kernel.gz copy.ld"}) {
        Ran r = run(line);
        EXPECT_EQ(r.exit_code, 0) << line << ": " << r.err;
    }
    setup_program setup = small_setup();
    put("loader.elf", loader_elf(read_file((dir / "kernel.gz").string()), 0x10000).serialize());
    put("setup.bin", setup.bytes);
    put("setup.elf", setup_elf(setup).serialize());
    Ran r = run(kMkimage +
                " image --loader loader.elf --setup-bin setup.bin --setup-elf setup.elf "
                "--out orvex.img");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const bytes img = read_file((dir / "orvex.img").string());
    uint32_t init_size;
    std::memcpy(&init_size, img.data() + 0x260, 4);
    EXPECT_EQ(
        init_size,
        align_up(0x10000 + small_loader(read_file((dir / "kernel.gz").string()), 0x10000).extent,
                 4096));
}

}  // namespace
}  // namespace boot::tools::testing
