// elf_symbols as the test scripts run it: a line per name in the order asked, the file
// offset where the symbol's bytes lie (none for zero-filled data or an absolute symbol),
// and a refusal for a name the file does not define.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/host/tools/fixtures.h"

namespace boot::tools::testing {
namespace {

namespace fs = std::filesystem;

class ElfSymbols : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_elf e;
        e.sections = {{".text", 1, 6, 0x1000, random_bytes(32)}, {".bss", 8, 3, 0x3000, {}, 0x100}};
        e.symbols = {{"in_text", 0x1010, ".text", 4},
                     {"text_end", 0x1020, ".text"},
                     {"in_bss", 0x3010, ".bss", 8},
                     {"absolute", 0x1234, "*ABS*"},
                     {"undefined", 0, ""}};
        file = e.serialize();
        text = e.sec(".text").data;
        char name[] = "/tmp/orvex-elf-symbols-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_NE(fd, -1);
        close(fd);
        path = name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    void TearDown() override { fs::remove(path); }

    // What the tool prints on either stream; its exit status goes to exit_code.
    std::string run(const std::string& names) {
        std::string line = std::string(ELF_SYMBOLS) + " " + path.string() + " " + names + " 2>&1";
        FILE* p = popen(line.c_str(), "r");
        std::string out;
        char buf[256];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        int status = pclose(p);
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }

    bytes file, text;
    fs::path path;
    int exit_code = -1;
};

TEST_F(ElfSymbols, PrintsValueSizeAndFileOffset) {
    // Where the section's bytes lie in the file, found by their content.
    uint64_t at =
        uint64_t(std::search(file.begin(), file.end(), text.begin(), text.end()) - file.begin());
    ASSERT_LT(at, file.size());
    EXPECT_EQ(run("in_bss in_text absolute text_end"),
              "in_bss 0x3010 0x8 -\nin_text 0x1010 0x4 " + hex(at + 0x10) +
                  "\nabsolute 0x1234 0x0 -\ntext_end 0x1020 0x0 " + hex(at + 0x20) + "\n");
    EXPECT_EQ(exit_code, 0);
}

TEST_F(ElfSymbols, RefusesANameTheFileDoesNotDefine) {
    for (const char* name : {"missing", "undefined"}) {
        std::string out = run(std::string("in_text ") + name);
        EXPECT_EQ(exit_code, 1) << name;
        EXPECT_NE(out.find("symbol " + std::string(name) + " is missing"), std::string::npos)
            << out;
    }
}

}  // namespace
}  // namespace boot::tools::testing
