#include "boot/tools/elf_file.h"

#include <cstring>

namespace boot::tools {
namespace {

template <typename T>
T read_at(std::span<const uint8_t> bytes, uint64_t offset, const std::string& what) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        throw image_error(what + ": ELF record at " + hex(offset) + " lies outside the file");
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

std::span<const uint8_t> range(std::span<const uint8_t> bytes, uint64_t offset, uint64_t size,
                               const std::string& what) {
    if (offset > bytes.size() || bytes.size() - offset < size)
        throw image_error(what + ": ELF data of " + hex(size) + " bytes at " + hex(offset) +
                          " lies outside the file of " + hex(bytes.size()) + " bytes");
    return bytes.subspan(offset, size);
}

// An index equal to the table size is refused too, so an empty table yields no name, not even for
// index 0.
std::string string_at(std::span<const uint8_t> table, uint32_t index, const std::string& what) {
    if (index >= table.size()) throw image_error(what + ": ELF name outside its string table");
    const auto* start = reinterpret_cast<const char*>(table.data()) + index;
    size_t n = ::strnlen(start, table.size() - index);
    // strnlen returns its limit when it meets no NUL, which is how a name running off the table
    // shows.
    if (n == table.size() - index) throw image_error(what + ": unterminated ELF name");
    return std::string(start, n);
}

}  // namespace

elf_file::elf_file(std::span<const uint8_t> bytes, std::string what)
    : bytes_(bytes), what_(std::move(what)) {
    // ELF64 for the loader, ELF32 for the 16-bit setup program; both little-endian x86.
    static constexpr uint8_t magic[] = {0x7f, 'E', 'L', 'F'};
    if (bytes.size() < 52 || std::memcmp(bytes.data(), magic, 4) != 0 || bytes[5] != 1 ||
        (bytes[4] != 1 && bytes[4] != 2))
        throw image_error(what_ + ": not a little-endian ELF file");
    const bool is64 = is64_ = bytes[4] == 2;
    if (read_at<uint16_t>(bytes, 0x12, what_) != (is64 ? 62 : 3))
        throw image_error(what_ + ": not an x86 ELF file of its class");
    auto word = [&](uint64_t off) -> uint64_t {
        return is64 ? read_at<uint64_t>(bytes, off, what_) : read_at<uint32_t>(bytes, off, what_);
    };
    const uint64_t w = is64 ? 8 : 4;  // size of an address field
    type_ = read_at<uint16_t>(bytes, 0x10, what_);
    entry_ = word(0x18);
    if (is64) {
        auto phoff = read_at<uint64_t>(bytes, 0x20, what_);
        auto phentsize = read_at<uint16_t>(bytes, 0x36, what_);
        auto phnum = read_at<uint16_t>(bytes, 0x38, what_);
        if (phnum && phentsize != sizeof(elf64_phdr))
            throw image_error(what_ + ": program headers are not " +
                              std::to_string(sizeof(elf64_phdr)) + " bytes each");
        auto table = range(bytes, phoff, phnum * sizeof(elf64_phdr), what_);
        for (uint64_t i = 0; i < phnum; ++i) {
            const auto ph = read_at<elf64_phdr>(table, i * sizeof(elf64_phdr), what_);
            // Zero-filled memory alone has no file bytes: where its offset points is for
            // the loader's placement rule to judge, as at boot.
            if (ph.p_type == PT_LOAD && ph.p_filesz) range(bytes, ph.p_offset, ph.p_filesz, what_);
            segments_.push_back(ph);
        }
    }

    const uint64_t ehdr = 0x18 + 3 * w + 4;  // e_ehsize, behind entry, phoff, shoff, flags
    auto shoff = word(0x18 + 2 * w);
    auto shentsize = read_at<uint16_t>(bytes, ehdr + 6, what_);
    auto shnum = read_at<uint16_t>(bytes, ehdr + 8, what_);
    auto shstrndx = read_at<uint16_t>(bytes, ehdr + 10, what_);
    const uint64_t shsize = is64 ? 64 : 40;
    // An executable needs no section table; the loader check asks for its symbols by name.
    if (shnum == 0) return;
    if (shentsize != shsize || shstrndx >= shnum)
        throw image_error(what_ + ": ELF section table malformed");

    struct raw {
        uint32_t name, type;
        uint64_t flags, addr, offset, size;
        uint32_t link, info;
    };
    std::vector<raw> raws;
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t h = shoff + i * shsize;
        uint64_t f = h + 8;  // flags, addr, offset, size: four address-sized fields
        raws.push_back({read_at<uint32_t>(bytes, h, what_), read_at<uint32_t>(bytes, h + 4, what_),
                        word(f), word(f + w), word(f + 2 * w), word(f + 3 * w),
                        read_at<uint32_t>(bytes, f + 4 * w, what_),
                        read_at<uint32_t>(bytes, f + 4 * w + 4, what_)});
    }

    auto bytes_of = [&](const raw& r) {
        return r.type == kShtNobits ? std::span<const uint8_t>{}
                                    : range(bytes, r.offset, r.size, what_);
    };
    auto names = bytes_of(raws[shstrndx]);
    for (const raw& r : raws)
        sections_.push_back(
            {string_at(names, r.name, what_), r.type, r.flags, r.addr, r.offset, r.size, r.info});

    const uint64_t symsize = is64 ? 24 : 16;
    for (const raw& r : raws) {
        if (r.type != kShtSymtab) continue;
        if (r.link >= raws.size()) throw image_error(what_ + ": symbol table without strings");
        auto strings = bytes_of(raws[r.link]);
        auto table = bytes_of(r);
        for (uint64_t off = 0; off + symsize <= table.size(); off += symsize) {
            auto name = read_at<uint32_t>(table, off, what_);
            uint64_t value = is64 ? read_at<uint64_t>(table, off + 8, what_)
                                  : read_at<uint32_t>(table, off + 4, what_);
            uint64_t size = is64 ? read_at<uint64_t>(table, off + 16, what_)
                                 : read_at<uint32_t>(table, off + 8, what_);
            uint16_t shndx = read_at<uint16_t>(table, off + (is64 ? 6 : 14), what_);
            symbols_.push_back({string_at(strings, name, what_), value, size, shndx});
        }
    }
}

// Returns the first defined match in table order. The pointer leads into symbols_ and lives as
// long as this object.
const elf_symbol* elf_file::find_symbol(const std::string& name) const {
    for (const auto& s : symbols_)
        if (s.name == name && s.shndx != kShnUndef) return &s;
    return nullptr;
}

uint64_t elf_file::symbol_value(const std::string& name) const {
    const elf_symbol* s = find_symbol(name);
    if (!s) throw image_error(what_ + ": symbol " + name + " is missing");
    return s->value;
}

std::vector<elf_relocation> elf_file::relocations_for(size_t target) const {
    std::vector<elf_relocation> out;
    for (const auto& s : sections_) {
        // A RELA section names the section it patches in its info field, so several of them may
        // add to one target.
        if (s.type != kShtRela || s.info != target) continue;
        auto table = section_bytes(s);
        for (uint64_t off = 0; off + 24 <= table.size(); off += 24) {
            // The low half is the type and the high half the symbol: 0x500000002 is type 2 against
            // symbol 5.
            auto info = read_at<uint64_t>(table, off + 8, what_);
            out.push_back(
                {read_at<uint64_t>(table, off, what_), uint32_t(info), uint32_t(info >> 32)});
        }
    }
    return out;
}

uint32_t load_segments_crc32(const elf_file& elf) {
    uint32_t crc = 0;
    for (const elf64_phdr& ph : elf.segments())
        if (ph.p_type == PT_LOAD && ph.p_filesz)
            crc = crc32_of(elf.bytes().subspan(ph.p_offset, ph.p_filesz), crc);
    return crc;
}

// The range is checked here again because the constructor does not check the file ranges of
// sections it has no need to read.
std::span<const uint8_t> elf_file::section_bytes(const elf_section& s) const {
    if (s.type == kShtNobits) return {};
    return range(bytes_, s.offset, s.size, what_);
}

}  // namespace boot::tools
