// The split of single-section objects on well-formed ELF files with arbitrary contents:
// code bytes, function placement, relocation records of .text and of a data section
// against either. Each object is either split or refused with an image_error; offsets
// taken from the file never index outside it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot/tools/function_sections.h"

namespace {

// Writes v into out at byte offset at, in the host's byte order, first growing the vector when the
// value would not fit. It never shrinks, and bytes added by the growth are zero, so fields that
// are skipped read as 0.
template <typename T>
void put(std::vector<uint8_t>& out, size_t at, T v) {
    if (out.size() < at + sizeof v) out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

// One section to be laid out in the file. The member order matters, since the sections below are
// filled in by position. name holds text at first and later the decimal offset of that text in the
// section name table.
struct section {
    std::string name;
    uint32_t type, link = 0, info = 0;
    uint64_t flags, align = 1, entsize = 0;
    std::vector<uint8_t> bytes;
};

// Builds up to 12 relocation records of 24 bytes each: offset, symbol and type, addend. Offsets
// may lie up to 8 past limit and the symbol index may equal symbols, one past the last, so records
// that point outside their targets are produced too. With limit 16, offsets run from 0 to 24.
std::vector<uint8_t> rela(FuzzedDataProvider& in, size_t limit, uint32_t symbols) {
    static constexpr uint32_t types[] = {1, 2, 4, 9, 10, 11, 24, 42, 23};
    std::vector<uint8_t> out;
    for (size_t i = 0, n = in.ConsumeIntegralInRange<size_t>(0, 12); i < n; ++i) {
        size_t at = out.size();
        put<uint64_t>(out, at, in.ConsumeIntegralInRange<uint64_t>(0, limit + 8));
        uint64_t sym = in.ConsumeIntegralInRange<uint32_t>(0, symbols);
        // The symbol index fills the high 32 bits and the type the low 32: symbol 3 with type 2
        // gives 0x300000002.
        put<uint64_t>(out, at + 8, sym << 32 | in.PickValueInArray(types));
        put<int64_t>(out, at + 16, in.ConsumeIntegralInRange<int64_t>(-8, int64_t(limit) + 8));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The order of the draws below is the input format. Moving, adding or removing one changes
    // what every stored input means.
    FuzzedDataProvider in(data, size);
    const auto text_size = in.ConsumeIntegralInRange<size_t>(0, 256);
    const auto data_size = in.ConsumeIntegralInRange<size_t>(0, 64);

    // Symbols: null, the two section symbols, then functions in .text and objects in .rodata.
    std::vector<uint8_t> symtab(24 * 3), strtab(1, 0);
    // Each symbol takes 24 bytes, with its type at +4 and its section index at +6. Symbol 1 stands
    // for section 1 and symbol 2 for section 3, so these numbers must follow the order of the
    // sections table.
    put<uint8_t>(symtab, 24 + 4, 3);
    put<uint16_t>(symtab, 24 + 6, 1);
    put<uint8_t>(symtab, 48 + 4, 3);
    put<uint16_t>(symtab, 48 + 6, 3);
    for (size_t i = 0, n = in.ConsumeIntegralInRange<size_t>(0, 8); i < n; ++i) {
        bool func = in.ConsumeBool();
        size_t at = symtab.size();
        // The name's offset is the table's size before the name is appended. The first name gets
        // 1, because byte 0 is the empty name.
        put<uint32_t>(symtab, at, uint32_t(strtab.size()));
        std::string name = (func ? "f" : "d") + std::to_string(i);
        strtab.insert(strtab.end(), name.begin(), name.end());
        strtab.push_back(0);
        // The high four bits hold the binding, global or local, and the low four the type, 2 for a
        // function and 1 for an object.
        put<uint8_t>(symtab, at + 4, uint8_t((in.ConsumeBool() ? 0x10 : 0) | (func ? 2 : 1)));
        put<uint16_t>(symtab, at + 6, func ? 1 : 3);
        // Value and size are drawn independently, so symbols may overlap, leave gaps, be empty or
        // run past the end of the section.
        put<uint64_t>(symtab, at + 8, in.ConsumeIntegralInRange<uint64_t>(0, text_size + 4));
        put<uint64_t>(symtab, at + 16, in.ConsumeIntegralInRange<uint64_t>(0, text_size + 4));
    }
    const auto symbols = uint32_t(symtab.size() / 24);

    // Entry 0 stays empty as the null section that ELF requires. The link and info numbers below
    // are indexes into this vector.
    std::vector<section> sections(8);
    sections[1] = {".text", 1, 0, 0, 6, 16, 0, in.ConsumeBytes<uint8_t>(text_size)};
    // ConsumeBytes returns fewer bytes once the input runs out; the resize pads with zeros so that
    // the size matches the range the symbols were drawn for.
    sections[1].bytes.resize(text_size);
    sections[2] = {".rela.text", 4, 5, 1, 0, 8, 24, rela(in, text_size, symbols)};
    sections[3] = {".rodata", 1, 0, 0, 2, 8, 0, in.ConsumeBytes<uint8_t>(data_size)};
    sections[3].bytes.resize(data_size);
    sections[4] = {".rela.rodata", 4, 5, 3, 0, 8, 24, rela(in, data_size, symbols)};
    sections[5] = {".symtab", 2, 6, 3, 0, 8, 24, symtab};
    sections[6] = {".strtab", 3, 0, 0, 0, 1, 0, strtab};
    sections[7] = {".shstrtab", 3, 0, 0, 0, 1, 0, {0}};
    for (auto& s : sections) {
        if (s.name.empty()) continue;
        // The offset is taken before the name is appended: .text gets 1 and .rela.text gets 7. The
        // table's own name goes in last, before its entry is overwritten.
        uint32_t at = uint32_t(sections[7].bytes.size());
        sections[7].bytes.insert(sections[7].bytes.end(), s.name.begin(), s.name.end());
        sections[7].bytes.push_back(0);
        s.name = std::to_string(at);  // from here on: the name's offset
    }

    std::vector<uint8_t> elf(64);
    static constexpr uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(elf.data(), ident, sizeof ident);
    put<uint16_t>(elf, 0x10, 1);   // relocatable
    put<uint16_t>(elf, 0x12, 62);  // x86-64
    std::vector<uint64_t> offsets;
    for (auto& s : sections) {
        // Contents are packed one after another from byte 64 without padding, whatever alignment
        // the header states.
        offsets.push_back(elf.size());
        elf.insert(elf.end(), s.bytes.begin(), s.bytes.end());
    }
    // Rounds up to a multiple of 8 for the header table: 123 becomes 128.
    const size_t shoff = (elf.size() + 7) & ~size_t(7);
    put<uint64_t>(elf, 0x28, shoff);
    put<uint16_t>(elf, 0x3a, 64);
    put<uint16_t>(elf, 0x3c, uint16_t(sections.size()));
    put<uint16_t>(elf, 0x3e, 7);
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        size_t h = shoff + 64 * i;
        // Writing the last field first grows the file to the full 64 bytes of this header, which
        // also leaves the null header complete and all zero.
        put<uint64_t>(elf, h + 56, 0);
        if (i == 0) continue;
        put<uint32_t>(elf, h, uint32_t(std::stoul(s.name)));
        put<uint32_t>(elf, h + 4, s.type);
        put<uint64_t>(elf, h + 8, s.flags);
        put<uint64_t>(elf, h + 24, offsets[i]);
        put<uint64_t>(elf, h + 32, s.bytes.size());
        put<uint32_t>(elf, h + 40, s.link);
        put<uint32_t>(elf, h + 44, s.info);
        put<uint64_t>(elf, h + 48, s.align);
        put<uint64_t>(elf, h + 56, s.entsize);
    }

    // Only image_error counts as a refusal. Any other exception escapes and is reported by the
    // fuzzer as a crash.
    try {
        boot::tools::elf_file obj(elf, "fuzz");
        (void)boot::tools::split_functions(obj);
    } catch (const boot::tools::image_error&) {
    }
    return 0;
}
