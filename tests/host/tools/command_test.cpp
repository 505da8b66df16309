// The tools as the build runs them: a refusal ends with a non-zero exit, says why on
// standard error and leaves no output file; a write that fails leaves none either.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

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
    // Exits non-zero, says `message` and leaves neither out nor out.tmp behind.
    void expect_refusal(const std::string& line, const std::string& message,
                        const std::string& out) {
        Ran r = run(line);
        EXPECT_NE(r.exit_code, 0) << line;
        EXPECT_NE(r.err.find(message), std::string::npos) << line << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir / out)) << line;
        EXPECT_FALSE(fs::exists(dir / (out + ".tmp"))) << line;
    }
    // A file-size limit cuts the write of `out` short: `line` must not leave it half
    // written. Without the limit it writes more than `size` bytes.
    void expect_whole_write(const std::string& line, const std::string& out, uintmax_t size) {
        expect_refusal("(ulimit -f 16; trap '' XFSZ; exec " + line + ")", "cannot write " + out,
                       out);
        Ran r = run(line);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_GT(fs::file_size(dir / out), size);
    }

    fs::path dir;
};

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
    const std::string image = kMkimage + " image --loader loader.elf --setup-bin setup.bin "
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

}  // namespace
}  // namespace boot::tools::testing
