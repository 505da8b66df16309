// elf_symbols FILE NAME...: prints "NAME 0xVALUE" for each name, as the build's ELF reader
// finds it in the file's symbol table, so that scripts read symbols with the build's own
// reader. A name the file does not define is refused.
#include <cstdio>
#include <exception>

#include "boot/tools/elf_file.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE.elf NAME...\n", argv[0]);
        return 2;
    }
    try {
        auto file = boot::tools::read_file(argv[1]);
        boot::tools::elf_file elf(file, argv[1]);
        for (int i = 2; i < argc; ++i)
            std::printf("%s %s\n", argv[i], boot::tools::hex(elf.symbol_value(argv[i])).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "elf_symbols: %s\n", e.what());
        return 1;
    }
    return 0;
}
