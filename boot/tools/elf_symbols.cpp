// elf_symbols FILE NAME...: prints "NAME VALUE SIZE OFFSET" for each name, as the build's
// ELF reader finds it in the file's symbol table, so that scripts read symbols with the
// build's own reader. OFFSET is where the symbol's bytes lie in the file, or "-" where the
// file holds none (zero-filled data, an absolute symbol). Numbers in hex; a name the file
// does not define is refused.
#include <cstdio>
#include <exception>
#include <string>

#include "boot/tools/elf_file.h"

namespace {

using namespace boot::tools;

std::string file_offset(const elf_file& elf, const elf_symbol& s) {
    if (s.shndx >= elf.sections().size()) return "-";
    const elf_section& sec = elf.sections()[s.shndx];
    if (sec.type == kShtNobits || s.value < sec.addr || s.value - sec.addr > sec.size) return "-";
    return hex(sec.offset + (s.value - sec.addr));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE.elf NAME...\n", argv[0]);
        return 2;
    }
    try {
        auto file = read_file(argv[1]);
        elf_file elf(file, argv[1]);
        for (int i = 2; i < argc; ++i) {
            const elf_symbol* s = elf.find_symbol(argv[i]);
            if (!s) throw image_error(std::string(argv[1]) + ": symbol " + argv[i] + " is missing");
            std::printf("%s %s %s %s\n", argv[i], hex(s->value).c_str(), hex(s->size).c_str(),
                        file_offset(elf, *s).c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "elf_symbols: %s\n", e.what());
        return 1;
    }
    return 0;
}
