/*
 * Turns a command line, an image file and a multiboot memory map into the values and tables needed
 * to enter the loader. The functions keep no state: they work on what the caller passes, and those
 * that can refuse return an error text, or null for success. The options and the header facts
 * together give the claimed range, which is checked against the converted memory map before
 * anything is copied there. The block builder comes after these checks and relies on them, and the
 * identity map serves the 64-bit entry only.
 */
#include "tests/testloader/plan.h"

#include "tests/testloader/multiboot.h"

namespace testloader {

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t LOWEST_OUTPUT = KERNEL_LINK_ADDRESS;
// A block built from the image's start copies everything before the header's end.
constexpr uint32_t SENTINEL_COPY = SETUP_ENTRY_OFFSET;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The terminating zero is not a space, so the loop stops at the end of the line.
const char* skip_spaces(const char* s) {
    while (is_space(*s)) ++s;
    return s;
}

// True when the word at s is exactly `word` (it ends at a space or the line's end).
bool word_is(const char* s, const char* word) {
    while (*word && *s == *word) ++s, ++word;
    // Both ends are tested, so "sentinels" does not pass for "sentinel".
    return *word == 0 && (*s == 0 || is_space(*s));
}

// True when the word at s starts with `prefix`; *rest then points behind it.
bool word_starts(const char* s, const char* prefix, const char** rest) {
    while (*prefix && *s == *prefix) ++s, ++prefix;
    if (*prefix) return false;
    *rest = s;
    return true;
}

// A whole word of hexadecimal digits, with or without "0x", that fits in 32 bits.
bool parse_hex_word(const char* s, uint32_t* out) {
    // A bare "0x" leaves no digits and is refused by the count below.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    uint64_t v = 0;
    int digits = 0;
    for (; *s && !is_space(*s); ++s, ++digits) {
        char c = *s;
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = (v << 4) | d;
        // Testing after each digit keeps v far from overflowing 64 bits, however long the word.
        // Leading zeros do no harm, while the ninth digit of 100000000 is refused.
        if (v > 0xffffffffu) return false;
    }
    if (digits == 0) return false;
    *out = uint32_t(v);
    return true;
}

const char* next_word(const char* s) {
    while (*s && !is_space(*s)) ++s;
    return skip_spaces(s);
}

// Ends are exclusive, so ranges that merely touch do not overlap.
bool overlaps(const range& a, const range& b) { return a.start < b.end && b.start < a.end; }

// Reads byte by byte in little-endian order, so p needs no alignment.
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t read32(const uint8_t* p) { return uint32_t(read16(p)) | uint32_t(read16(p + 2)) << 16; }

}  // namespace

void copy_bytes(void* dst, const void* src, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
}

void zero_bytes(void* dst, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < n; ++i) d[i] = 0;
}

const char* parse_options(const char* line, options* out, const char** bad) {
    *out = options{};
    *bad = nullptr;
    const char* s = skip_spaces(line);
    if (*s) s = next_word(s);  // the test loader's own file name
    // Options may come in any order; when one that takes a value is repeated, the last one wins.
    for (; *s; s = next_word(s)) {
        const char* value;
        *bad = s;
        if (word_is(s, "--")) {
            // Points into the caller's line without copying, so the line must outlive the options.
            // A "--" with nothing behind it gives an empty string, not null.
            out->kernel_cmdline = skip_spaces(s + 2);
            *bad = nullptr;
            return nullptr;
        } else if (word_starts(s, "load=", &value)) {
            if (!parse_hex_word(value, &out->load)) return "load= wants a hexadecimal address";
        } else if (word_starts(s, "align=", &value)) {
            uint32_t a;
            // a & (a - 1) clears the lowest set bit: 0x1000 gives 0, but 0x3000 leaves 0x2000 and
            // is refused. Zero would pass that test and has its own, because 0 in the options
            // means "keep the image's alignment".
            if (!parse_hex_word(value, &a) || a == 0 || (a & (a - 1)))
                return "align= wants a power of two";
            out->align = a;
        } else if (word_is(s, "entry=32")) {
            out->entry = entry_kind::entry32;
        } else if (word_is(s, "entry=64")) {
            out->entry = entry_kind::entry64;
        } else if (word_is(s, "sentinel")) {
            out->sentinel = true;
        } else if (word_is(s, "keep-segments")) {
            out->keep_segments = true;
        } else if (word_is(s, "kaslr")) {
            out->kaslr_flag = true;
        } else {
            return "unknown option";
        }
    }
    *bad = nullptr;
    return nullptr;
}

const char* inspect_image(const uint8_t* image, uint32_t size, image_facts* out) {
    using boot::boot_params;
    // Covers the header fields read below, so they need no bounds checks of their own.
    if (size < SENTINEL_COPY) return "image too small for a setup header";
    auto hdr = [&](uint32_t field) { return image + field; };
    if (read16(hdr(offsetof(boot_params, hdr.boot_flag))) != 0xaa55)
        return "image has no boot-sector signature";
    if (read32(hdr(offsetof(boot_params, hdr.header))) != 0x53726448)  // "HdrS"
        return "image has no setup header";
    if (read16(hdr(offsetof(boot_params, hdr.version))) < 0x020c)
        return "image speaks an older boot protocol";
    uint32_t sects = image[offsetof(boot_params, hdr.setup_sects)];
    if (sects == 0) sects = 4;  // the protocol's meaning of 0
    // The extra one is the boot sector: 27 setup sectors put the part at 28 * 512 = 0x3800.
    out->part_offset = (sects + 1) * SECTOR;
    // Refusing equality too rules out an empty part, and the subtraction below cannot wrap.
    if (out->part_offset >= size) return "image ends before its protected-mode part";
    out->part_size = size - out->part_offset;
    out->init_size = read32(hdr(offsetof(boot_params, hdr.init_size)));
    out->kernel_alignment = read32(hdr(offsetof(boot_params, hdr.kernel_alignment)));
    out->cmdline_size = read32(hdr(offsetof(boot_params, hdr.cmdline_size)));
    out->xloadflags = read16(hdr(offsetof(boot_params, hdr.xloadflags)));
    if (out->init_size < out->part_size) return "image's init_size is below its size";
    return nullptr;
}

uint64_t output_address(uint32_t load, uint32_t align) {
    uint64_t a = align;
    // The mask works only for a power of two. With 2 MiB, 0x1000001 becomes 0x1200000. The sum is
    // 64 bits wide so that a load address near 4 GiB rounds up to 0x100000000 instead of wrapping
    // to 0.
    uint64_t o = (uint64_t(load) + a - 1) & ~(a - 1);
    return o < LOWEST_OUTPUT ? LOWEST_OUTPUT : o;
}

range claimed_range(const options& opt, const image_facts& facts) {
    uint32_t align = opt.align ? opt.align : facts.kernel_alignment;
    // Starts at the load address, not at the output, because the part is first copied there.
    return {opt.load, output_address(opt.load, align) + facts.init_size, "image"};
}

const char* check_claimed(const range& claimed, const boot::e820_entry* map, uint32_t count,
                          const range* busy, uint32_t busy_count, const range** clash) {
    *clash = nullptr;
    // The end is exclusive, so a range that ends exactly at 4 GiB is still accepted.
    if (claimed.end > 0x100000000ull) return "image's memory reaches above 4 GiB";
    bool in_ram = false;
    // One entry must hold the whole range; adjoining RAM entries are not joined.
    for (uint32_t i = 0; i < count; ++i)
        if (map[i].type == boot::E820_RAM && map[i].addr <= claimed.start &&
            claimed.end <= map[i].addr + map[i].size)
            in_ram = true;
    if (!in_ram) return "image's memory is not in one usable RAM range";
    for (uint32_t i = 0; i < busy_count; ++i)
        if (overlaps(claimed, busy[i])) {
            *clash = &busy[i];
            return "image's memory overlaps";
        }
    return nullptr;
}

uint32_t e820_from_multiboot(const uint8_t* mmap, uint32_t length, boot::e820_entry* out,
                             uint32_t max) {
    uint32_t n = 0, at = 0;
    // at never passes length, because the step below is taken only when the whole entry fits, so
    // the unsigned difference cannot wrap.
    while (n < max && length - at >= sizeof(multiboot_mmap_entry)) {
        multiboot_mmap_entry e;
        copy_bytes(&e, mmap + at, sizeof e);
        // An entry too short for its fields would make every following one garbage.
        if (e.size < sizeof e - 4) break;
        out[n++] = {e.addr, e.len, e.type};
        // The entry is already stored, since its fields were all there; only the walk ends.
        // Comparing before adding keeps a huge size from wrapping at.
        if (length - at - 4 < e.size) break;
        at += e.size + 4;
    }
    return n;
}

void build_block(boot::boot_params* bp, const block_inputs& in) {
    const options& opt = *in.opt;
    zero_bytes(bp, sizeof *bp);
    auto* bytes = reinterpret_cast<uint8_t*>(bp);
    if (opt.sentinel) {
        copy_bytes(bytes, in.image, SENTINEL_COPY);
        // A boot loader that copies a whole sector into a buffer it never cleared also
        // hands over whatever that buffer held; these high halves would send the loader
        // above 4 GiB if it read them before scrubbing.
        bp->ext_ramdisk_image = 0xffffffff;
        bp->ext_ramdisk_size = 0xffffffff;
        bp->ext_cmd_line_ptr = 0xffffffff;
        bp->kbd_status = 0xff;
    } else {
        copy_bytes(&bp->hdr, in.image + BP_HDR, sizeof bp->hdr);
    }
    // From here on the fields overwrite what came from the image, so these lines must follow the
    // copy above.
    bp->hdr.code32_start = opt.load;
    if (opt.align) bp->hdr.kernel_alignment = opt.align;
    if (opt.keep_segments) bp->hdr.loadflags |= KEEP_SEGMENTS;
    if (opt.kaslr_flag) bp->hdr.loadflags |= KASLR_FLAG;
    bp->hdr.cmd_line_ptr = in.cmdline_address;
    // Without an initrd the address is cleared as well, whatever the caller passed.
    bp->hdr.ramdisk_image = in.initrd_size ? in.initrd_address : 0;
    bp->hdr.ramdisk_size = in.initrd_size;
    uint32_t n = in.e820_count < 128 ? in.e820_count : 128;
    copy_bytes(bp->e820_map, in.e820, n * sizeof(boot::e820_entry));
    bp->e820_entries = uint8_t(n);
}

void build_identity_map(uint64_t (*pages)[512], uint32_t address) {
    constexpr uint64_t PRESENT_WRITABLE = 0x003, LARGE = 0x080;
    zero_bytes(pages, IDENTITY_MAP_PAGES * 4096);
    // The low 12 bits of an entry hold flags, so address must be a multiple of 4096.
    pages[0][0] = (address + 0x1000) | PRESENT_WRITABLE;
    for (uint32_t i = 0; i < 4; ++i) {
        // Each level 3 entry spans 1 GiB, so four of them reach 4 GiB.
        pages[1][i] = (address + (2 + i) * 0x1000ull) | PRESENT_WRITABLE;
        for (uint32_t j = 0; j < 512; ++j)
            pages[2 + i][j] =
                ((uint64_t(i) << 30) | (uint64_t(j) << 21)) | PRESENT_WRITABLE | LARGE;
    }
}

}  // namespace testloader
