// Placement of the inflated kernel: each loadable segment of the ELF image is copied to
// its link-time physical address, taken relative to the output address.
#include "boot/layout.h"
#include "boot/loader/elf.h"
#include "boot/loader/loader.h"
#include "boot/loader/placement.h"
#include "boot/string.h"

namespace boot {

namespace {

constexpr uint8_t kElfMagic[4] = {0x7f, 'E', 'L', 'F'};

bool has_bytes(const elf64_phdr& ph) { return ph.p_type == PT_LOAD && ph.p_filesz != 0; }

}  // namespace

void place_kernel_segments(uint64_t output, uint64_t image_size) {
    auto* image = reinterpret_cast<uint8_t*>(output);
    elf64_header eh;
    if (image_size < sizeof eh) loader_error("Kernel is not a valid ELF file");
    memcpy(&eh, image, sizeof eh);
    if (memcmp(eh.e_ident, kElfMagic, sizeof kElfMagic) != 0)
        loader_error("Kernel is not a valid ELF file");

    console_putstr("Parsing ELF... ");
    uint64_t table_bytes = uint64_t(eh.e_phnum) * sizeof(elf64_phdr);
    auto* table = static_cast<elf64_phdr*>(heap_alloc(table_bytes));
    if (!table) loader_error("Failed to allocate space for phdrs");
    // An image whose header or segments point outside itself is refused rather than
    // copied from or over.
    uint64_t table_end;
    if (__builtin_add_overflow(eh.e_phoff, table_bytes, &table_end) || table_end > image_size)
        loader_error("Kernel is not a valid ELF file");
    memcpy(table, image + eh.e_phoff, table_bytes);
    // A kernel whose segments the forward copies cannot place intact is refused: the
    // payload can come from elsewhere than this build.
    if (check_placement(table, eh.e_phnum, image_size).fault != placement_fault::none)
        loader_error("Kernel is not a valid ELF file");

    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        const elf64_phdr& ph = table[i];
        if (has_bytes(ph))
            memcpy(image + (ph.p_paddr - KERNEL_LINK_ADDRESS), image + ph.p_offset, ph.p_filesz);
    }
    heap_free(table);
}

}  // namespace boot
