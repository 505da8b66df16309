// The build tool's ELF reader, its loader checks and its kernel check on arbitrary files:
// each input is either read or refused with an image_error, never read out of bounds.
#include <cstddef>
#include <cstdint>

#include "boot/tools/elf_file.h"
#include "boot/tools/image.h"
#include "boot/tools/payload_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace boot::tools;
    try {
        (void)check_kernel({data, size}, "fuzz");
    } catch (const image_error&) {
    }
    try {
        elf_file elf({data, size}, "fuzz");
        for (size_t i = 0; i < elf.sections().size(); ++i) elf.relocations_for(i);
        (void)load_segments_crc32(elf);
        (void)read_loader(elf);
    } catch (const image_error&) {
    }
    return 0;
}
