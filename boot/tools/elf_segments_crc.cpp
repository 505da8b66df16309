// elf_segments_crc FILE: prints the sum that the stand-in kernel reports as "segments
// crc32", taken from its ELF file.
#include <cstdio>
#include <exception>

#include "boot/tools/elf_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s KERNEL.elf\n", argv[0]);
        return 2;
    }
    try {
        auto file = boot::tools::read_file(argv[1]);
        std::printf("0x%08x\n",
                    boot::tools::load_segments_crc32(boot::tools::elf_file(file, argv[1])));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "elf_segments_crc: %s\n", e.what());
        return 1;
    }
    return 0;
}
