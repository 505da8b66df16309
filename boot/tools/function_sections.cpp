/*
 * Turns a relocatable object into assembler text in which each function of .text has a section of
 * its own, so that a linker can move them separately. The text is cut at function symbols, the
 * other kept sections are copied whole, and relocation records are rewritten against labels that
 * move with the pieces. Branches between functions that the assembler had already resolved are
 * found by opcode and given records. Code and data are emitted as raw bytes with labels and .reloc
 * directives between them. Whatever cannot be carried over faithfully is meant to end in
 * image_error, not in a guess.
 */
#include "boot/tools/function_sections.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace boot::tools {
namespace {

constexpr uint64_t kShfExecinstr = 4;
constexpr uint32_t kShtNote = 7;
constexpr uint32_t kShtGroup = 17;
constexpr uint16_t kShnLoreserve = 0xff00;
constexpr uint8_t kSttObject = 1, kSttFunc = 2, kSttSection = 3, kSttFile = 4;
constexpr uint8_t kStbGlobal = 1, kStbWeak = 2;
constexpr uint16_t kEtRel = 1;

// The field width decides the bounds checks and which bytes of .text count as already relocated;
// pc_relative decides how a reference into .text is read.
struct reloc_kind {
    uint32_t type;
    const char* name;
    unsigned field;  // bytes the linker writes
    bool pc_relative;
};
constexpr reloc_kind kKinds[] = {
    {kR64, "R_X86_64_64", 8, false},          {kRPc32, "R_X86_64_PC32", 4, true},
    {kRPlt32, "R_X86_64_PLT32", 4, true},     {kR32, "R_X86_64_32", 4, false},
    {kR32S, "R_X86_64_32S", 4, false},        {kRPc64, "R_X86_64_PC64", 8, true},
    {9, "R_X86_64_GOTPCREL", 4, true},        {41, "R_X86_64_GOTPCRELX", 4, true},
    {42, "R_X86_64_REX_GOTPCRELX", 4, true},
};

// An unlisted type is refused because neither its width nor its assembler name would be known.
const reloc_kind& kind_of(uint32_t type, const std::string& what) {
    for (const auto& k : kKinds)
        if (k.type == type) return k;
    throw image_error(what + ": relocation type " + std::to_string(type) + " is not handled");
}

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// A negative number brings its own sign: base x with addend -4 gives x-4, and 0 gives plain x.
std::string plus(std::string base, int64_t addend) {
    if (addend > 0) return base + "+" + std::to_string(addend);
    if (addend < 0) return base + std::to_string(addend);
    return base;
}

// Names are written unquoted, so only characters the assembler takes in a bare symbol pass. A
// leading digit would read as a number.
bool writable_name(const std::string& n) {
    if (n.empty() || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
    });
}

// One function of .text and the padding behind it, as its own section.
struct piece {
    // Offsets in .text, with end exclusive.
    uint64_t start, end;
    std::string name;  // of its first symbol
};

// A section as it is written out: its bytes, with labels and relocation records at offsets.
struct out_section {
    std::string header;  // the .section directive
    uint64_t align;
    std::span<const uint8_t> bytes;
    // Nonzero selects .zero output in write(). An empty NOBITS section leaves it 0 and has no
    // bytes either, so both paths write nothing.
    uint64_t nobits_size = 0;
    // Several symbols may share an offset; equal keys keep their insertion order, so the section
    // or function label comes first.
    std::multimap<uint64_t, std::string> labels;
    std::map<uint64_t, std::string> relocs;  // offset -> "TYPE, expression"
};

// Holds the state of one conversion. run() is meant to be called once: the lists it fills are not
// reset. obj_ is a reference, so the ELF reader must outlive the splitter.
class splitter {
  public:
    explicit splitter(const elf_file& obj) : obj_(obj), what_(obj.what()) {}

    function_sections run() {
        if (obj_.object_type() != kEtRel) throw image_error(what_ + ": not a relocatable object");
        // The order matters. cut_pieces needs text_, find_code_refs needs the pieces, and all code
        // references must be known before any section is copied, since a jump table may stand
        // before .text in the section table.
        find_text();
        cut_pieces();
        find_code_refs();
        std::vector<out_section> out;
        const auto& secs = obj_.sections();
        for (size_t i = 0; i < secs.size(); ++i) {
            if (i == text_) {
                text_first_ = out.size();
                split_text(out);
            } else if (copied(i)) {
                out_of_section_[i] = out.size();
                out.push_back(copy_section(i));
            }
        }
        // Runs after the loop because symbols are attached to sections already in out; it also
        // fills prologue_, which is written first.
        place_symbols(out);
        function_sections result;
        result.patched = std::move(patched_);
        result.assembly = prologue_;
        for (const auto& s : out) write(result.assembly, s);
        // Marks the object as not needing an executable stack.
        result.assembly += "\t.section .note.GNU-stack,\"\",@progbits\n";
        return result;
    }

  private:
    const elf_file& obj_;
    std::string what_;
    size_t text_ = 0;
    // Sorted by start and without gaps, from 0 to the end of .text.
    std::vector<piece> pieces_;
    size_t text_first_ = 0;                    // out section of .text's first piece
    std::map<size_t, size_t> out_of_section_;  // out section of each copied section
    std::string prologue_;
    // Places in other sections that code refers to, and the functions that refer to them.
    std::map<size_t, std::map<uint64_t, std::set<size_t>>> code_refs_;
    // One line for each branch or address that was given a record, returned to the caller.
    std::vector<std::string> patched_;

    const elf_section& text() const { return obj_.sections()[text_]; }

    // Allocated sections other than .text are copied as they are; unwind tables, notes and
    // the rest of what the loader discards are left out.
    bool copied(size_t i) const {
        const elf_section& s = obj_.sections()[i];
        if (!(s.flags & kShfAlloc) || s.name == ".eh_frame") return false;
        if (s.type == kShtNote) return false;
        // Thrown rather than skipped, because dropping an allocated section of unknown type would
        // lose data the program may use.
        if (s.type != kShtProgbits && s.type != kShtNobits)
            throw image_error(what_ + ": section " + s.name + " has a type that is not handled");
        return true;
    }

    void find_text() {
        const auto& secs = obj_.sections();
        bool found = false;
        for (size_t i = 0; i < secs.size(); ++i) {
            if (secs[i].type == kShtGroup)
                throw image_error(what_ + ": section groups are not handled");
            if (!(secs[i].flags & kShfExecinstr)) continue;
            // One executable section is the limit: piece offsets and branch targets are all
            // relative to a single .text.
            if (secs[i].name != ".text" || found || secs[i].type != kShtProgbits)
                throw image_error(what_ + ": executable section " + secs[i].name +
                                  " besides .text");
            text_ = i;
            found = true;
        }
        if (!found) throw image_error(what_ + ": no .text section");
    }

    // The info byte holds the type in its low four bits and the binding in the high four: 0x12 is
    // a global function.
    static uint8_t type_of(const elf_symbol& s) { return s.info & 0xf; }
    static uint8_t bind_of(const elf_symbol& s) { return s.info >> 4; }

    // Sorts the function symbols by address and starts a piece at each new one. Functions at 0 and
    // 0x20 in a .text of 0x50 bytes give [0, 0x20) and [0x20, 0x50), padding included, whatever
    // sizes the symbols state.
    void cut_pieces() {
        std::vector<const elf_symbol*> funcs;
        for (const auto& s : obj_.symbols())
            if (s.shndx == text_ && type_of(s) == kSttFunc) funcs.push_back(&s);
        // Stable, so that among aliases the first in the symbol table names the piece.
        std::stable_sort(funcs.begin(), funcs.end(),
                         [](auto* a, auto* b) { return a->value < b->value; });
        const uint64_t size = text().size;
        if (size == 0) return;
        // Bytes before the first function would belong to no piece and be lost.
        if (funcs.empty() || funcs.front()->value != 0)
            throw image_error(what_ + ": .text has bytes before its first function");
        uint64_t covered = 0;  // end of the functions so far
        for (const elf_symbol* f : funcs) {
            // A start inside an earlier function is refused unless it equals the current piece's
            // start, which makes it an alias.
            if (f->value < covered && (pieces_.empty() || f->value != pieces_.back().start))
                throw image_error(what_ + ": function " + f->name + " overlaps the one before it");
            if (f->value >= size || f->size > size - f->value)
                throw image_error(what_ + ": function " + f->name + " runs past .text");
            // Aliases may state different sizes, so the furthest end counts.
            covered = std::max(covered, f->value + f->size);
            if (!pieces_.empty() && f->value == pieces_.back().start) continue;  // an alias
            if (!pieces_.empty()) pieces_.back().end = f->value;
            // The end is provisional; the next distinct function pulls it back to its own start.
            pieces_.push_back({f->value, size, f->name});
        }
    }

    // The end of .text lies in no piece, so an offset equal to its size throws.
    size_t piece_at(uint64_t offset) const {
        for (size_t i = 0; i < pieces_.size(); ++i)
            if (offset >= pieces_[i].start && offset < pieces_[i].end) return i;
        throw image_error(what_ + ": .text offset " + hex(offset) + " lies in no function");
    }

    const piece* piece_starting(uint64_t offset) const {
        for (const auto& p : pieces_)
            if (p.start == offset) return &p;
        return nullptr;
    }

    // Labels use the index, not the name, because local functions may share a name. The .L prefix
    // keeps them out of the symbol table.
    static std::string piece_label(size_t i) { return ".Lfunction_" + std::to_string(i); }
    static std::string section_label(size_t i) { return ".Lsection_" + std::to_string(i); }

    // The expression a relocation record of section `from` refers to, with its addend.
    std::string target(const elf_relocation& r, const reloc_kind& k, size_t from) const {
        const auto& syms = obj_.symbols();
        // Symbol 0 is the null symbol, so the addend alone is the value.
        if (r.symbol == 0) return std::to_string(r.addend);
        if (r.symbol >= syms.size()) throw image_error(what_ + ": relocation symbol out of range");
        const elf_symbol& s = syms[r.symbol];
        // A named symbol gets its label back in place_symbols or stays undefined for the linker,
        // so its name and addend carry over unchanged.
        if (type_of(s) != kSttSection) {
            if (s.shndx >= kShnLoreserve)
                throw image_error(what_ + ": symbol " + s.name + " is absolute or common");
            if (!writable_name(s.name))
                throw image_error(what_ + ": symbol name '" + s.name + "' cannot be written");
            return plus(s.name, r.addend);
        }
        if (s.shndx != text_) {
            if (s.shndx >= obj_.sections().size() || !copied(s.shndx))
                throw image_error(what_ + ": relocation against a section that is left out");
            return plus(section_label(s.shndx), r.addend);
        }
        // A reference to .text by offset: it must now name the function it lands in. An
        // absolute address names its target; a PC-relative one only from a jump table.
        if (r.addend < 0) throw image_error(what_ + ": reference before .text");
        auto a = static_cast<uint64_t>(r.addend);
        // With a function at 0x40 as piece 1, an addend of 0x48 becomes .Lfunction_1+8.
        if (!k.pc_relative) {
            size_t p = piece_at(a);
            return plus(piece_label(p), int64_t(a - pieces_[p].start));
        }
        if (from == text_)
            throw image_error(what_ + ": .text refers to itself through its section symbol");
        // An entry of a PC-relative jump table holds target - table start, so its addend is
        // the target plus the entry's distance from the table. The table starts at the
        // nearest place before the entry that code refers to, and its targets lie in the
        // function that refers to it; anything else is not a jump table this can read.
        static const std::map<uint64_t, std::set<size_t>> none;
        auto found = code_refs_.find(from);
        const auto& refs = found == code_refs_.end() ? none : found->second;
        // upper_bound finds the first referenced place behind the entry, so one step back is the
        // nearest at or before it; begin() means there is none.
        auto base = refs.upper_bound(r.offset);
        if (base == refs.begin())
            throw image_error(what_ + ": a PC-relative reference into .text at " + hex(r.offset) +
                              " that no code uses as a jump table");
        --base;
        const uint64_t bias = r.offset - base->first;
        // The guard keeps a - bias from wrapping, and pieces_.size() stands for no piece. For a
        // table at 0x100, an entry at 0x108 with addend 0x50 has bias 8 and targets 0x48.
        const size_t p = bias <= a ? piece_at(a - bias) : pieces_.size();
        if (p == pieces_.size() || !base->second.count(p))
            throw image_error(what_ + ": the jump table entry at " + hex(r.offset) +
                              " does not land in the function that uses the table");
        // The bias stays in the addend: with the function at 0x40 that entry becomes label+16, and
        // subtracting the entry's own address leaves target minus table start.
        return plus(piece_label(p), int64_t(a - pieces_[p].start));
    }

    // Records which places in other sections the code points at, and from which function. target()
    // uses this to find where a jump table starts and who owns it.
    void find_code_refs() {
        const auto& syms = obj_.symbols();
        for (const auto& r : obj_.relocations_for(text_)) {
            if (r.symbol >= syms.size() || r.offset >= text().size) continue;  // refused later
            const elf_symbol& s = syms[r.symbol];
            if (s.shndx == kShnUndef || s.shndx >= kShnLoreserve || s.shndx == text_) continue;
            const reloc_kind& k = kind_of(r.type, what_);
            // A RIP-relative field ends the instruction (lea), so it points 4 bytes on.
            int64_t at = int64_t(s.value) + r.addend + (k.pc_relative ? int64_t(k.field) : 0);
            // A lea of offset 0x100 through a section symbol of value 0 has addend 0xfc; the 4
            // bytes of the field bring it back to 0x100.
            if (at >= 0) code_refs_[s.shndx][uint64_t(at)].insert(piece_at(r.offset));
        }
    }

    void add_reloc(out_section& s, uint64_t offset, const reloc_kind& k, const std::string& expr) {
        s.relocs[offset] = std::string(k.name) + ", " + expr;
    }

    std::string flags_of(const elf_section& s, bool code) const {
        std::string f = "a";
        if (s.flags & kShfWrite) f += "w";
        if (code) f += "x";
        return "\"" + f + "\"," + (s.type == kShtNobits ? "@nobits" : "@progbits");
    }

    out_section copy_section(size_t i) {
        const elf_section& s = obj_.sections()[i];
        if (!writable_name(s.name))
            throw image_error(what_ + ": section name '" + s.name + "' cannot be written");
        // ELF allows 0 for no alignment; it is raised to 1 for the .balign line.
        out_section o{"\t.section " + s.name + "," + flags_of(s, false), std::max<uint64_t>(s.align, 1),
                      obj_.section_bytes(s)};
        if (s.type == kShtNobits) o.nobits_size = s.size;
        o.labels.emplace(0, section_label(i) + ":");
        for (const auto& r : obj_.relocations_for(i)) {
            const reloc_kind& k = kind_of(r.type, what_);
            // The field must fit whole: in a 16-byte section a 4-byte field may start at 12 but
            // not at 13.
            if (r.offset > s.size || s.size - r.offset < k.field)
                throw image_error(what_ + ": relocation outside " + s.name);
            add_reloc(o, r.offset, k, target(r, k, i));
        }
        return o;
    }

    // Works in three passes: make the piece sections, attach the existing records while marking
    // their bytes, then look for branches that have none.
    void split_text(std::vector<out_section>& out) {
        const elf_section& t = text();
        auto bytes = obj_.section_bytes(t);
        const size_t first = out.size();
        std::set<std::string> names;
        for (size_t i = 0; i < pieces_.size(); ++i) {
            const piece& p = pieces_[i];
            std::string name = ".text." + p.name;
            // A second local function of the same name gets its piece number, as in .text.init.3,
            // so that the two sections stay distinct.
            if (!names.insert(name).second) name += "." + std::to_string(i);
            // Halved until it divides the start, which keeps the alignment the function really
            // had: with 16 for .text, a start of 0x28 gives 8.
            uint64_t align = std::max<uint64_t>(t.align, 1);
            while (p.start % align) align /= 2;
            out_section o{"\t.section " + name + "," + flags_of(t, true), align,
                          bytes.subspan(p.start, p.end - p.start)};
            o.labels.emplace(0, piece_label(i) + ":");
            out.push_back(std::move(o));
        }

        // Marks the bytes the linker will fill in. They hold no final displacement yet, so
        // link_branches must not read them as one.
        std::vector<bool> in_field(bytes.size(), false);
        for (const auto& r : obj_.relocations_for(text_)) {
            const reloc_kind& k = kind_of(r.type, what_);
            if (r.offset >= bytes.size()) throw image_error(what_ + ": relocation outside .text");
            size_t p = piece_at(r.offset);
            // The linker writes the whole field, so a field across a cut would reach into another
            // section.
            if (pieces_[p].end - r.offset < k.field)
                throw image_error(what_ + ": relocation at " + hex(r.offset) + " straddles " +
                                  pieces_[p].name + " and the next function");
            for (unsigned b = 0; b < k.field; ++b) in_field[r.offset + b] = true;
            add_reloc(out[first + p], r.offset - pieces_[p].start, k, target(r, k, text_));
        }
        // A separate loop, because in_field must be complete before the opcodes are searched.
        for (size_t i = 0; i < pieces_.size(); ++i)
            link_branches(i, bytes, in_field, out[first + i]);
    }

    // A branch from one function to a local one in the same section was resolved by the
    // assembler and has no relocation record; once the two sections can move apart it
    // needs one. Such branches are found by their opcodes: call, jmp and jcc with a 32-bit
    // displacement, and lea/mov of a RIP-relative address, whose field lands exactly on
    // the start of another function.
    void link_branches(size_t i, std::span<const uint8_t> b, const std::vector<bool>& in_field,
                       out_section& o) {
        const piece& p = pieces_[i];
        // True for targets in .text but in another piece. Targets within the piece keep their
        // distance when it moves and need no record.
        auto outside = [&](int64_t t) {
            return t >= 0 && uint64_t(t) < b.size() && (uint64_t(t) < p.start || uint64_t(t) >= p.end);
        };
        // Here at is where a displacement would start and op is the byte before it. Each byte
        // position is tried without decoding instructions, so a match may be chance.
        for (uint64_t at = p.start + 1; at < p.end; ++at) {
            const uint8_t op = b[at - 1];
            // Two-byte patterns need b[at - 2], which must still belong to this function.
            const bool two = at >= p.start + 2;
            // Short branches cannot take a relocation record that reaches another section.
            if (!in_field[at] && (op == 0xeb || (op & 0xf0) == 0x70 || op == 0xe3)) {
                // Covers the short jmp, jcc and jrcxz, counted from the end of their one-byte
                // field: at 0x11 a displacement of 0x0e reaches 0x20.
                int64_t t = int64_t(at) + 1 + int8_t(b[at]);
                if (outside(t) && piece_starting(uint64_t(t)))
                    throw image_error(what_ + ": a short branch in " + p.name + " at " + hex(at - 1) +
                                      " reaches " + piece_starting(uint64_t(t))->name);
            }
            // Needs four bytes left in the piece, with neither end of the field already covered by
            // a record.
            if (p.end - at < 4 || in_field[at] || in_field[at + 3]) continue;
            // 0xe8 is call, 0xe9 is jmp, and 0x0f followed by 0x80 to 0x8f is a near jcc.
            const bool branch = op == 0xe8 || op == 0xe9 || (two && b[at - 2] == 0x0f && (op & 0xf0) == 0x80);
            // Here op is the ModRM byte. The mask drops the register bits, and what remains, 0x05,
            // means a RIP-relative operand.
            const bool address = two && (b[at - 2] == 0x8d || b[at - 2] == 0x8b) && (op & 0xc7) == 0x05;
            if (!branch && !address) continue;
            int32_t disp;
            std::memcpy(&disp, b.data() + at, 4);
            // The processor counts from the end of the field: a call whose field is at 0x11 with
            // displacement 0x0b reaches 0x11 + 4 + 0x0b = 0x20.
            int64_t t = int64_t(at) + 4 + disp;
            if (!outside(t)) continue;
            const piece* q = piece_starting(uint64_t(t));
            if (!q) {
                if (!branch) continue;  // operand bytes that only look like an address
                throw image_error(what_ + ": a branch in " + p.name + " at " + hex(at - 1) +
                                  " lands inside " + pieces_[piece_at(uint64_t(t))].name);
            }
            size_t qi = size_t(q - pieces_.data());
            // The linker computes target + addend - field address, while the processor counts from
            // 4 bytes further on; -4 makes up the difference.
            add_reloc(o, at - p.start, kind_of(kRPc32, what_), plus(piece_label(qi), -4));
            // Names the opcode byte before the field, as an offset in its function, for example
            // f+0x10 -> g.
            patched_.push_back(p.name + "+" + hex(at - 1 - p.start) + " -> " + q->name);
        }
    }

    // Every named symbol becomes a label again, with its binding, visibility, type and size.
    void place_symbols(std::vector<out_section>& out) {
        std::set<std::string> seen;
        for (const auto& s : obj_.symbols()) {
            const uint8_t type = type_of(s);
            if (s.name.empty() || type == kSttSection || type == kSttFile) continue;
            if (s.shndx == kShnUndef) {
                // The assembler takes a name it never sees defined as an external reference, so
                // only weakness has to be declared.
                if (bind_of(s) == kStbWeak) prologue_ += "\t.weak " + s.name + "\n";
                continue;
            }
            out_section* o = nullptr;
            uint64_t at = s.value;
            if (s.shndx == text_) {
                size_t p = piece_at(s.value);
                o = &out[text_first_ + p];
                at -= pieces_[p].start;
            } else if (auto c = out_of_section_.find(s.shndx); c != out_of_section_.end()) {
                o = &out[c->second];
                // A value equal to the size is allowed, for symbols that mark the end of a
                // section.
                if (s.value > obj_.sections()[s.shndx].size)
                    throw image_error(what_ + ": symbol " + s.name + " lies past its section");
            } else if (s.shndx >= kShnLoreserve) {
                throw image_error(what_ + ": symbol " + s.name + " is absolute or common");
            } else {
                continue;  // in a section that is left out
            }
            if (!writable_name(s.name))
                throw image_error(what_ + ": symbol name '" + s.name + "' cannot be written");
            if (!seen.insert(s.name).second)
                throw image_error(what_ + ": symbol " + s.name + " is defined twice");
            std::string lines;
            if (bind_of(s) == kStbGlobal) lines += "\t.globl " + s.name + "\n";
            if (bind_of(s) == kStbWeak) lines += "\t.weak " + s.name + "\n";
            static const char* const visibility[] = {nullptr, ".internal", ".hidden", ".protected"};
            // The low two bits of other are the visibility; 0 is the default and has no directive.
            if (auto v = visibility[s.other & 3]) lines += std::string("\t") + v + " " + s.name + "\n";
            if (type == kSttFunc) lines += "\t.type " + s.name + ",@function\n";
            if (type == kSttObject) lines += "\t.type " + s.name + ",@object\n";
            if (s.size) lines += "\t.size " + s.name + "," + std::to_string(s.size) + "\n";
            // The directives and the label form one entry, so write() puts them out together at
            // the symbol's offset.
            o->labels.emplace(at, lines + s.name + ":");
        }
    }

    // Cuts the contents at each offset that has a label or record. With 20 bytes and a record at
    // 4, it writes bytes 0 to 3, the .reloc line, then bytes 4 to 19.
    static void write(std::string& a, const out_section& s) {
        a += s.header + "\n\t.balign " + std::to_string(s.align) + "\n";
        const uint64_t size = s.nobits_size ? s.nobits_size : s.bytes.size();
        std::set<uint64_t> events;
        for (const auto& [at, _] : s.labels) events.insert(at);
        for (const auto& [at, _] : s.relocs) events.insert(at);
        // Makes the loop write the bytes behind the last label or record.
        events.insert(size);
        uint64_t at = 0;
        for (uint64_t next : events) {
            if (next > size) break;
            if (s.nobits_size) {
                if (next > at) a += "\t.zero " + std::to_string(next - at) + "\n";
            } else {
                for (uint64_t i = at; i < next; i += 16) {
                    a += "\t.byte ";
                    for (uint64_t j = i; j < std::min(next, i + 16); ++j)
                        a += (j == i ? "" : ",") + std::to_string(s.bytes[j]);
                    a += "\n";
                }
            }
            at = next;
            auto [lo, hi] = s.labels.equal_range(at);
            for (auto it = lo; it != hi; ++it) a += it->second + "\n";
            // The dot is the current position, so the record must be written before the bytes of
            // its field.
            if (auto r = s.relocs.find(at); r != s.relocs.end()) a += "\t.reloc ., " + r->second + "\n";
        }
    }
};

}  // namespace

function_sections split_functions(const elf_file& obj) { return splitter(obj).run(); }

}  // namespace boot::tools
