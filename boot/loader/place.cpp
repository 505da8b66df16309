// Placement of the inflated kernel: each loadable segment of the ELF image is copied to
// its link-time physical address, taken relative to the output address.
#include "boot/layout.h"
#include "boot/loader/elf.h"
#include "boot/loader/loader.h"
#include "boot/string.h"

namespace boot {

namespace {

constexpr uint8_t kElfMagic[4] = {0x7f, 'E', 'L', 'F'};

struct span {
    uint64_t begin, end;
};

bool overlaps(span a, span b) { return a.begin < b.end && b.begin < a.end; }

bool has_bytes(const elf64_phdr& ph) { return ph.p_type == PT_LOAD && ph.p_filesz != 0; }

// Where a segment's bytes come from and go to, as offsets from the output address; false
// when its file bytes lie outside the inflated image or it is linked below the kernel.
bool segment_spans(const elf64_phdr& ph, uint64_t image_size, span& src, span& dst) {
    if (ph.p_paddr < KERNEL_LINK_ADDRESS) return false;
    src.begin = ph.p_offset;
    dst.begin = ph.p_paddr - KERNEL_LINK_ADDRESS;
    dst.end = dst.begin + ph.p_filesz;  // checked by the caller against its source
    return !__builtin_add_overflow(src.begin, ph.p_filesz, &src.end) && src.end <= image_size;
}

// The copies run forward inside the one output area: each destination must lie at or
// below its source (so inside the inflated image, never over the loader behind it) and
// clear of every source still to be copied, or a segment would be placed from bytes that
// an earlier copy already overwrote.
bool placement_sound(const elf64_phdr* table, uint16_t count, uint64_t image_size) {
    for (uint16_t i = 0; i < count; ++i) {
        span src, dst;
        if (!has_bytes(table[i])) continue;
        if (!segment_spans(table[i], image_size, src, dst) || dst.begin > src.begin) return false;
        for (uint16_t j = i + 1; j < count; ++j) {
            span later_src, later_dst;
            if (!has_bytes(table[j])) continue;
            if (!segment_spans(table[j], image_size, later_src, later_dst) ||
                overlaps(dst, later_src))
                return false;
        }
    }
    return true;
}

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
    if (!placement_sound(table, eh.e_phnum, image_size))
        loader_error("Kernel is not a valid ELF file");

    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        const elf64_phdr& ph = table[i];
        if (has_bytes(ph))
            memcpy(image + (ph.p_paddr - KERNEL_LINK_ADDRESS), image + ph.p_offset, ph.p_filesz);
    }
    heap_free(table);
}

}  // namespace boot
