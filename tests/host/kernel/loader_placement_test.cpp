// The built kernels through the loader's own decompress_kernel: inflated in place and
// placed, every loadable segment keeps the bytes whose sum elf_segments_crc prints.
#include <zlib.h>

#include "boot/loader/loader.h"
#include "boot/tools/elf_file.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/loader_fixture.h"

namespace boot::testing {
namespace {

class KernelThroughLoader : public LoaderTest {
  protected:
    void boot(const char* elf_path, const char* payload_path, uint64_t output) {
        auto file = tools::read_file(elf_path);
        tools::elf_file elf(file, elf_path);
        auto payload = tools::read_file(payload_path);
        LoaderImage img(payload, copy_offset_for(file.size(), payload.size()), output);
        boot_params bp{};
        command_line(bp, "earlyprintk=serial");
        uint64_t entry = 0;
        try {
            entry = img.run(bp);
        } catch (const Halted&) {
            FAIL() << "the loader stopped: " << serial_text();
        }
        ASSERT_EQ(entry, output);
        uint32_t placed = 0;
        for (const auto& s : elf.segments()) {
            if (s.p_type != PT_LOAD) continue;
            placed = uint32_t(::crc32(
                placed, img.memory.at(output + s.p_paddr - KERNEL_LINK_ADDRESS), uInt(s.p_filesz)));
        }
        EXPECT_EQ(placed, tools::load_segments_crc32(elf)) << std::hex << output;
    }
};

// One boot per test: the loader's globals start cleared, as the head leaves them.
TEST_F(KernelThroughLoader, AtTheLinkAddress) { boot(KERNEL_ELF, KERNEL_PAYLOAD, 0x1000000); }
TEST_F(KernelThroughLoader, TwoMiBHigher) { boot(KERNEL_ELF, KERNEL_PAYLOAD, 0x1200000); }

#if defined(KERNEL_FULL_ELF)
TEST_F(KernelThroughLoader, FullSize) { boot(KERNEL_FULL_ELF, KERNEL_FULL_PAYLOAD, 0x1000000); }
#endif

}  // namespace
}  // namespace boot::testing
