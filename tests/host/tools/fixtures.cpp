/*
 * Builds the assembler's test inputs as byte vectors by writing fields at fixed offsets, with no
 * linker involved. The kernel variants start from kernel_elf and patch its program headers
 * afterwards. small_loader and loader_elf take their addresses from the same small_layout, and
 * loader_elf cuts its sections out of small_loader's bytes, so the flat program and the ELF file
 * agree. A fake_elf stays an editable list of sections, symbols and relocations until serialize
 * turns it into a file.
 */
#include "tests/host/tools/fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "boot/layout.h"

namespace boot::tools::testing {
namespace {

// Copies the value in host byte order, which matches the little-endian formats here on a
// little-endian host. Callers spell out T where the field width matters, since a bare literal
// would append four bytes.
template <typename T>
void append(bytes& out, const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

// Overwrites in place and does not grow out, so at + sizeof v must already lie within it.
template <typename T>
void put(bytes& out, size_t at, const T& v) {
    std::memcpy(out.data() + at, &v, sizeof v);
}

// Layout of the small loader part shared by small_loader and loader_elf.
struct small_layout {
    uint64_t payload_end, code_start, code_size = 64, table, data_end, bss_start, bss_size, tables,
                                      extent;
    explicit small_layout(size_t payload_size) {
        payload_end = LOADER_PAYLOAD_OFFSET + payload_size;
        // A 1000-byte payload ends at 0x3b4 + 1000 = 1948, so the code starts at 1952 and its 64
        // bytes put the table at 2016, already a multiple of 8.
        code_start = align_up(payload_end, 16);
        table = align_up(code_start + code_size, 8);
        data_end = table + LOADER_ADDRESS_SLOTS * 8;
        // The 4 spare bytes keep the CRC trailer behind the loader's bytes clear of the
        // zero-initialised data.
        bss_start = align_up(data_end + 4, 64);
        bss_size = LOADER_HEAP_SIZE + LOADER_STACK_SIZE + 64;
        tables = align_up(bss_start + bss_size, 4096);
        extent = tables + LOADER_PAGE_TABLE_PAGES * 4096;
    }
    // The four globals at the end of the zero-initialised data.
    uint64_t global(unsigned i) const { return bss_start + bss_size - 32 + 8 * i; }
};

// The order goes with small_layout::global: entry i names the 8 bytes at the end of the
// zero-initialised data minus 32 plus 8 * i, so heap_start comes last.
const char* const kGlobals[] = {"early_serial_port", "loader_boot_params", "heap_end",
                                "heap_start"};

}  // namespace

bytes gzip(const bytes& data) {
    // The flags byte is 0, so no optional field follows and the deflate stream starts at byte 10.
    bytes out = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03};
    z_stream zs{};
    // Negative window bits give a raw deflate stream without zlib's own header and trailer,
    // because the gzip ones are written by hand around it.
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound leaves room for the whole stream, so a single Z_FINISH call must reach
    // Z_STREAM_END.
    bytes body(deflateBound(&zs, data.size()));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = body.data();
    zs.avail_out = uInt(body.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    body.resize(zs.total_out);
    deflateEnd(&zs);
    out.insert(out.end(), body.begin(), body.end());
    append<uint32_t>(out, uint32_t(crc32(0, data.data(), uInt(data.size()))));
    append<uint32_t>(out, uint32_t(data.size()));
    return out;
}

// The headers take 64 + 56 = 120 bytes, so offset must be at least that; the body follows at
// offset and the gap stays zero.
bytes kernel_elf(const bytes& body, uint64_t paddr, uint64_t offset) {
    bytes image(offset, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(image.data(), ident, sizeof ident);
    put<uint16_t>(image, 0x10, 2);
    put<uint16_t>(image, 0x12, 62);
    put<uint64_t>(image, 0x18, paddr);
    put<uint64_t>(image, 0x20, 64);  // e_phoff
    put<uint16_t>(image, 0x36, 56);
    put<uint16_t>(image, 0x38, 1);  // e_phnum
    put<uint32_t>(image, 64, 1);    // PT_LOAD
    put<uint64_t>(image, 64 + 0x08, offset);
    put<uint64_t>(image, 64 + 0x10, paddr);
    put<uint64_t>(image, 64 + 0x18, paddr);
    put<uint64_t>(image, 64 + 0x20, body.size());
    put<uint64_t>(image, 64 + 0x28, body.size() + 0x3000);  // some zero-initialised data
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// The new header occupies bytes 120 to 175, inside the zero gap that kernel_elf's default offset
// of 0x1000 leaves, so no file byte moves. With filesz 0 the segment is zero-filled memory only.
bytes with_second_segment(bytes kernel, uint64_t paddr, uint64_t offset, uint64_t filesz) {
    put<uint16_t>(kernel, 0x38, 2);  // e_phnum
    const size_t ph = 64 + 56;
    put<uint32_t>(kernel, ph, 1);  // PT_LOAD
    put<uint64_t>(kernel, ph + 0x08, offset);
    put<uint64_t>(kernel, ph + 0x18, paddr);
    put<uint64_t>(kernel, ph + 0x20, filesz);
    put<uint64_t>(kernel, ph + 0x28, 16);
    return kernel;
}

bytes kernel_with_segment_past_the_file(uint64_t filesz) {
    // The first segment's memory ends at 0x1003064, its file bytes and the file at 0x1064.
    return with_second_segment(kernel_elf(random_bytes(100)), 0x1004000, 0x100000, filesz);
}

// The second segment's file bytes are the last 16, 0x1054 to 0x1064, so it passes a file bounds
// check and only the shared memory is wrong.
bytes overlapping_kernel() {
    // The body ends at 0x1064 in the file and at 0x1000064 in memory; its tail runs on.
    return with_second_segment(kernel_elf(random_bytes(100)), 0x1000064, 0x1054);
}

bytes kernel_with_headers(uint16_t count) {
    // Moves the body behind the whole header table: 700 headers put it at 64 + 700 * 56 = 39264.
    // At a fixed 0x1000 the later headers would overwrite it.
    bytes kernel = kernel_elf(random_bytes(100), 0x1000000, 64 + count * 56);
    put<uint16_t>(kernel, 0x38, count);
    for (uint16_t i = 1; i < count; ++i) put<uint32_t>(kernel, 64 + 56 * i, 4);  // PT_NOTE
    return kernel;
}

// Patches only the memory size in the program header, so even a terabyte costs no file bytes.
bytes kernel_with_memory(uint64_t memsz) {
    bytes kernel = kernel_elf(random_bytes(100));
    put<uint64_t>(kernel, 64 + 0x28, memsz);
    return kernel;
}

// The same seed gives the same bytes on each run, and a shorter request is a prefix of a longer
// one.
bytes random_bytes(size_t n, uint32_t seed) {
    bytes out(n);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after short periods.
        // Seed 1 gives 1015568748 first, hence the byte 0x3c.
        b = uint8_t(seed >> 24);
    }
    return out;
}

// total_size must leave at least 8 bytes from the entry on, for the halt loop and the signature;
// below that the capacity subtraction would wrap.
setup_program small_setup(size_t total_size) {
    setup_program s;
    s.bytes.assign(total_size, 0);
    // Disables interrupts, halts, then jumps back 3 bytes to the halt in case something wakes the
    // processor.
    const uint8_t halt[] = {0xfa, 0xf4, 0xeb, 0xfd};
    std::memcpy(s.bytes.data() + SETUP_ENTRY_OFFSET, halt, sizeof halt);
    s.entry = SETUP_ENTRY_OFFSET;
    s.version_offset = SETUP_ENTRY_OFFSET + 4;
    // The full text takes 53 bytes with its NUL. When less room remains before the signature, the
    // text is cut and has no NUL.
    s.version_capacity =
        std::min<uint64_t>(sizeof kSetupVersionText, total_size - 4 - s.version_offset);
    std::memcpy(s.bytes.data() + s.version_offset, kSetupVersionText, s.version_capacity);
    const uint8_t sig[] = {0x55, 0xaa, 0x5a, 0x5a};
    std::memcpy(s.bytes.data() + total_size - 4, sig, 4);
    return s;
}

loader_program small_loader(const bytes& payload, uint64_t copy_offset) {
    small_layout l(payload.size());
    loader_program p;
    // Ends at data_end: the zero-initialised data and page tables exist only as addresses, and the
    // alignment gap after the payload stays zero.
    p.bytes.assign(l.data_end, 0);
    std::memset(p.bytes.data(), 0xcc, LOADER_PAYLOAD_OFFSET);
    std::copy(payload.begin(), payload.end(), p.bytes.begin() + LOADER_PAYLOAD_OFFSET);
    std::memset(p.bytes.data() + l.code_start, 0xc3, l.code_size);
    // Slots 3 to 6 hold the globals' addresses, the same slots for which loader_elf emits
    // relocations; the others stay zero.
    for (unsigned i = 0; i < 4; ++i) put<uint64_t>(p.bytes, l.table + 8 * (3 + i), l.global(i));
    p.payload_offset = LOADER_PAYLOAD_OFFSET;
    p.payload_length = payload.size();
    p.code_start = l.code_start;
    p.copy_offset = copy_offset;
    p.bss_start = l.bss_start;
    p.extent = l.extent;
    return p;
}

fake_elf loader_elf(const bytes& payload, uint64_t copy_offset) {
    small_layout l(payload.size());
    loader_program flat = small_loader(payload, copy_offset);
    auto slice = [&](uint64_t from, uint64_t to) {
        return bytes(flat.bytes.begin() + from, flat.bytes.begin() + to);
    };
    fake_elf e;
    // Type 1 sections carry bytes and type 8 sections only a size. Their addresses equal offsets
    // into the flat program, which is why slice can take them directly.
    e.sections = {
        {".head", 1, 6, 0, slice(0, LOADER_PAYLOAD_OFFSET)},
        {".payload", 1, 2, LOADER_PAYLOAD_OFFSET, payload},
        {".text", 1, 6, l.code_start, slice(l.code_start, l.code_start + l.code_size)},
        {".loader_address_table", 1, 3, l.table, slice(l.table, l.data_end)},
        {".bss", 8, 3, l.bss_start, {}, l.bss_size},
        {".page_tables", 8, 3, l.tables, {}, LOADER_PAGE_TABLE_PAGES * 4096},
    };
    // Lengths and distances are absolute symbols, as they are plain numbers that belong to no
    // section.
    e.symbols = {
        {"entry32", LOADER_ENTRY32, ".head"},
        {"entry64", LOADER_ENTRY64, ".head"},
        {"relocate_loader", LOADER_RELOCATE, ".head"},
        {"loader_payload", LOADER_PAYLOAD_OFFSET, ".payload"},
        {"loader_payload_length", payload.size(), "*ABS*"},
        {"relocated_start", l.code_start, ".text"},
        {"loader_copy_offset", copy_offset, "*ABS*"},
        {"loader_address_table", l.table, ".loader_address_table"},
        {"loader_data_end", l.data_end, ".loader_address_table"},
        {"loader_bss_start", l.bss_start, ".bss"},
        {"loader_bss_end", l.bss_start + l.bss_size, ".bss"},
        {"loader_page_tables", l.tables, ".page_tables"},
        {"loader_end", l.extent, "*ABS*"},
    };
    for (unsigned i = 0; i < 4; ++i) e.symbols.push_back({kGlobals[i], l.global(i), ".bss"});
    // Types 1, 2 and 10 are the x86-64 64-bit absolute, 32-bit PC-relative and 32-bit
    // zero-extended relocations. They only describe the bytes; nothing here applies them.
    e.relocations = {
        {".head", 0x24, 10, "loader_bss_start"},  // an offset from entry32's base register
        {".text", l.code_start + 4, 2, "relocated_start"},
        {".text", l.code_start + 12, 10, "loader_payload_length"},
    };
    for (unsigned i = 0; i < 4; ++i)
        e.relocations.push_back({".loader_address_table", l.table + 8 * (3 + i), 1, kGlobals[i]});
    return e;
}

fake_elf setup_elf(const setup_program& setup) {
    fake_elf e;
    e.entry = setup.entry;
    // The single section sits at address 0, so a symbol's value is also its offset in setup.bytes.
    e.sections = {{".text", 1, 6, 0, setup.bytes}};
    e.symbols = {{"kernel_version_text", setup.version_offset, ".text", setup.version_capacity},
                 {"_end", setup.image_end, ".text"}};
    return e;
}

// Returns a reference into the list for a test to edit; adding a symbol afterwards may invalidate
// it.
fake_elf::symbol& fake_elf::sym(const std::string& name) {
    for (auto& s : symbols)
        if (s.name == name) return s;
    throw std::runtime_error("no symbol " + name);
}

fake_elf::section& fake_elf::sec(const std::string& name) {
    for (auto& s : sections)
        if (s.name == name) return s;
    throw std::runtime_error("no section " + name);
}

// Lays out the ELF header, section contents, symbol and string tables, relocations, section names
// and finally the section headers. The ELF header is filled in last because it needs the header
// table's offset and count.
bytes fake_elf::serialize() const {
    struct shdr {
        uint32_t name, type;
        uint64_t flags, addr, offset, size;
        uint32_t link, info;
        uint64_t align, entsize;
    };
    // Both string tables start with a NUL, so name offset 0 means the empty name.
    bytes shstr(1, 0), str(1, 0);
    auto add_name = [](bytes& table, const std::string& n) {
        uint32_t at = uint32_t(table.size());
        table.insert(table.end(), n.begin(), n.end());
        table.push_back(0);
        return at;
    };
    // Index 0 is the null section and marks an undefined symbol, so real sections count from 1;
    // 0xfff1 is ELF's index for absolute symbols.
    auto section_index = [&](const std::string& n) -> uint16_t {
        if (n.empty()) return 0;
        if (n == "*ABS*") return 0xfff1;
        for (size_t i = 0; i < sections.size(); ++i)
            if (sections[i].name == n) return uint16_t(i + 1);
        throw std::runtime_error("no section " + n);
    };
    auto symbol_index = [&](const std::string& n) -> uint64_t {
        for (size_t i = 0; i < symbols.size(); ++i)
            if (symbols[i].name == n) return i + 1;
        throw std::runtime_error("no symbol " + n);
    };

    bytes out(64, 0);
    std::vector<shdr> headers(1, shdr{});
    auto place = [&](const bytes& data) {
        out.resize(align_up(out.size(), 16), 0);
        uint64_t at = out.size();
        out.insert(out.end(), data.begin(), data.end());
        return at;
    };
    for (const auto& s : sections) {
        // Zero-filled sections record the current end of the file but add nothing to it.
        uint64_t at = s.type == 8 ? out.size() : place(s.data);
        headers.push_back({add_name(shstr, s.name), s.type, s.flags, s.addr, at,
                           s.type == 8 ? s.size : s.data.size(), 0, 0, 16, 0});
    }
    // Taken before the symbol table's header is pushed, so it is that header's own index; with
    // loader_elf's six sections it is 7.
    const uint32_t symtab_index = uint32_t(headers.size());
    bytes symtab(24, 0);
    for (const auto& s : symbols) {
        append<uint32_t>(symtab, add_name(str, s.name));
        append<uint8_t>(symtab, 0x10);  // global, no type
        append<uint8_t>(symtab, 0);
        append<uint16_t>(symtab, section_index(s.section));
        append<uint64_t>(symtab, s.value);
        append<uint64_t>(symtab, s.size);
    }
    // The link names the string table pushed next, hence + 1. The info value 1 is the first global
    // symbol, as only the null entry precedes it.
    headers.push_back({add_name(shstr, ".symtab"), 2, 0, 0, place(symtab), symtab.size(),
                       symtab_index + 1, 1, 8, 24});
    headers.push_back({add_name(shstr, ".strtab"), 3, 0, 0, place(str), str.size(), 0, 0, 1, 0});
    // Walks the sections rather than the relocations, so each section gets at most one relocation
    // section, with its entries in list order.
    for (const auto& s : sections) {
        bytes rela;
        for (const auto& r : relocations) {
            if (r.section != s.name) continue;
            append<uint64_t>(rela, r.offset);
            // The symbol index goes in the upper half: relocated_start is loader_elf's sixth
            // symbol, so type 2 against it gives 0x600000002.
            append<uint64_t>(rela, (symbol_index(r.symbol) << 32) | r.type);
            append<uint64_t>(rela, 0);
        }
        if (rela.empty()) continue;
        headers.push_back({add_name(shstr, ".rela" + s.name), 4, 0x40, 0, place(rela), rela.size(),
                           symtab_index, section_index(s.name), 8, 24});
    }
    // The table must contain its own name before it is placed, so offset and size are patched in
    // afterwards.
    uint32_t shstr_name = add_name(shstr, ".shstrtab");
    headers.push_back({shstr_name, 3, 0, 0, 0, 0, 0, 0, 1, 0});
    headers.back().offset = place(shstr);
    headers.back().size = shstr.size();

    out.resize(align_up(out.size(), 8), 0);
    uint64_t shoff = out.size();
    // Writes the struct whole: its members add up to 64 bytes without padding, the entry size
    // stated at 0x3a.
    for (const auto& h : headers) append(out, h);

    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(out.data(), ident, sizeof ident);
    put<uint16_t>(out, 0x10, 2);
    put<uint16_t>(out, 0x12, 62);
    put<uint32_t>(out, 0x14, 1);
    put<uint64_t>(out, 0x18, entry);
    put<uint64_t>(out, 0x28, shoff);
    put<uint16_t>(out, 0x34, 64);
    put<uint16_t>(out, 0x36, 56);
    put<uint16_t>(out, 0x3a, 64);
    put<uint16_t>(out, 0x3c, uint16_t(headers.size()));
    // The section name table was pushed last, so its index is the count minus one.
    put<uint16_t>(out, 0x3e, uint16_t(headers.size() - 1));
    return out;
}

}  // namespace boot::tools::testing
