// elf_segments_crc FILE: prints the sum that the stand-in kernel reports as "segments
// crc32", taken from its ELF file.
#include <cstdio>
#include <exception>

#include "boot/tools/elf_segments.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s KERNEL.elf\n", argv[0]);
        return 2;
    }
    try {
        auto file = boot::tools::read_file(argv[1]);
        auto elf = boot::tools::parse_elf64(file);
        std::printf("0x%08x\n", boot::tools::segments_crc32(file, elf));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
