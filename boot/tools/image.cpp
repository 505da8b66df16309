#include "boot/tools/image.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "boot/boot_params.h"
#include "boot/layout.h"
#include "boot/tools/payload_facts.h"
#include "boot/tools/pe_format.h"

namespace boot::tools {
namespace {

constexpr uint32_t kSector = 512;
// Size of the .reloc area. It takes the last 0x20 bytes of the setup area, so its offset is a
// multiple of 0x20, the file alignment the optional header announces.
constexpr uint32_t kRelocSize = 0x20;
// The PE headers are chained from here: signature at 0x82, COFF header at 0x86, optional header at
// 0x9a, section table at 0x13a. Moving the signature moves everything behind it, and the table
// must still end before the sentinel byte of the setup header.
constexpr uint32_t kPeSignatureOffset = 0x82;
constexpr uint32_t kCoffOffset = kPeSignatureOffset + 4;
constexpr uint32_t kOptionalOffset = kCoffOffset + sizeof(coff_file_header);
constexpr uint32_t kSectionTableOffset = kOptionalOffset + sizeof(pe32plus_optional_header);
constexpr uint32_t kPeSections = 4;
static_assert(kSectionTableOffset == 0x13a);
static_assert(kSectionTableOffset + kPeSections * sizeof(pe_section_header) <= BP_SENTINEL);

constexpr uint32_t kMessageOffset = 0x40;
// The stub prints until it loads a zero byte, so the terminating NUL is part of what is copied
// into the file.
constexpr char kBootSectorMessage[] =
    "Use a boot loader.\r\n\nRemove disk and press any key to reboot...\r\n";
// The text must fill its gap exactly: 65 characters and the NUL make 0x42 bytes, and 0x40 + 0x42
// is 0x82, where the PE signature begins. A reworded message needs the same length or a new
// signature offset.
static_assert(kMessageOffset + sizeof kBootSectorMessage == kPeSignatureOffset);

// The boot-sector notice, 16-bit real mode, first sector at 0x7c00. "MZ" (dec bp; pop dx)
// runs first; the stub's code fills 0x002-0x02e.
// clang-format off
constexpr uint8_t kBootSectorCode[] = {
    0xea, 0x07, 0x00, 0xc0, 0x07,  // ljmp $0x07c0, $0x0007: offsets are file offsets now
    0x8c, 0xc8,                    // mov %cs, %ax
    0x8e, 0xd8,                    // mov %ax, %ds
    0x8e, 0xc0,                    // mov %ax, %es
    0x8e, 0xd0,                    // mov %ax, %ss
    0x31, 0xe4,                    // xor %sp, %sp: the stack tops the segment
    0xfb,                          // sti
    0xfc,                          // cld
    0xbe, kMessageOffset, 0x00,    // mov $message, %si
    0xac,                          // 1: lodsb
    0x20, 0xc0,                    // and %al, %al
    0x74, 0x09,                    // jz 2f
    0xb4, 0x0e,                    // mov $0x0e, %ah: teletype output
    0xbb, 0x07, 0x00,              // mov $7, %bx: page 0, attribute 7
    0xcd, 0x10,                    // int $0x10
    0xeb, 0xf2,                    // jmp 1b
    0x31, 0xc0,                    // 2: xor %ax, %ax
    0xcd, 0x16,                    // int $0x16: wait for a key
    0xcd, 0x19,                    // int $0x19: restart the boot sequence
    0xea, 0xf0, 0xff, 0x00, 0xf0,  // ljmp $0xf000, $0xfff0: the reset address
};
// clang-format on
static_assert(2 + sizeof kBootSectorCode == 0x2f);

// Fixed values of the setup header.
constexpr uint16_t kHeaderVersion = 0x020d;
constexpr uint32_t kCode32Start = 0x100000;
constexpr uint32_t kInitrdAddrMax = 0x7fffffff;
constexpr uint32_t kCmdlineSize = 0x7ff;
constexpr uint16_t kSetupMoveSize = 0x8000;
constexpr uint16_t kStartSysSeg = 0x1000;
constexpr uint8_t kMinAlignment = 21;
static_assert((1u << kMinAlignment) == KERNEL_ALIGNMENT);

// Kept as bytes in file order, because the setup program's tail is compared byte by byte; read as
// a little-endian word they give SETUP_SIGNATURE.
constexpr uint8_t kSetupSignature[] = {0x55, 0xaa, 0x5a, 0x5a};
static_assert(SETUP_SIGNATURE == 0x5a5aaa55);

// Copies the object representation of v to offset, so the host's byte order and the struct's
// packing become the file format. There is no bounds check: file must already reach offset +
// sizeof v. Name T when passing a literal, since a bare 0 is an int and would write four bytes.
template <typename T>
void put(std::vector<uint8_t>& file, uint64_t offset, const T& v) {
    std::memcpy(file.data() + offset, &v, sizeof v);
}

// Narrows a size for a 32-bit header field, throwing where a cast would drop the high bits:
// 0xffffffff passes, 0x100000000 is refused. The text in what names the value in the message.
uint32_t to_u32(uint64_t v, const char* what) {
    if (v > 0xffffffffu) throw image_error(std::string(what) + " " + hex(v) + " exceeds 32 bits");
    return uint32_t(v);
}

// Sections of the linked loader and whether they hold file bytes.
const std::map<std::string, bool> kLoaderSections = {
    {".head", true},   {".payload", true},      {".text", true},
    {".rodata", true}, {".data", true},         {".loader_address_table", true},
    {".bss", false},   {".page_tables", false},
};
// Entries of the EFI stub: optional, but where they exist they sit at their offsets.
const std::pair<const char*, uint64_t> kOptionalEntries[] = {
    {"efi_handover32", LOADER_EFI_HANDOVER32},
    {"pe_entry", LOADER_PE_ENTRY},
    {"efi_handover_common", LOADER_EFI_HANDOVER_COMMON},
    {"efi_handover64", LOADER_EFI_HANDOVER64},
};
// What the address table's used slots point at, in slot order from slot 3.
const char* const kAddressTableTargets[] = {"early_serial_port", "loader_boot_params", "heap_end",
                                            "heap_start"};

// The EFI configuration records' call fields hold their entry's distance from entry32 on
// purpose: the EFI entry path adds the running address to them once.
bool efi_call_field(const elf_file& elf, uint64_t offset) {
    // Distance of the call field from the start of its record: a record at 0x1000 has its field at
    // 0x1058. Changing the record's layout in the loader means changing this number too.
    constexpr uint64_t kCallField = 88;
    for (const char* record : {"efi32_config_record", "efi64_config_record"}) {
        const elf_symbol* sym = elf.find_symbol(record);
        // A record that is absent is passed over, as the EFI stub is optional.
        if (sym && sym->value + kCallField == offset) return true;
    }
    return false;
}

// Walks the relocation records the linker kept and refuses any that leaves a link-time address in
// a section the loader takes into memory. PC-relative records pass, absolute ones need one of
// three exemptions, and unknown types are refused.
void check_relocations(const elf_file& elf) {
    bool any = false;
    const auto& sections = elf.sections();
    for (size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        // Sections without the alloc flag, such as debug information, never reach memory, so
        // absolute addresses in them do no harm.
        if (!(s.flags & kShfAlloc)) continue;
        // These two sections hold offsets from the loader's start on purpose, so absolute records
        // in them are accepted whatever symbol they name.
        bool offsets_allowed = s.name == ".head" || s.name == ".loader_address_table";
        for (const auto& r : elf.relocations_for(i)) {
            any = true;
            // Must come before the lookup below, which indexes the symbol table with this number.
            if (r.symbol >= elf.symbols().size())
                throw image_error(elf.what() + ": relocation with a bad symbol index");
            const auto& sym = elf.symbols()[r.symbol];
            std::string where = " at " + hex(r.offset) + " in " + s.name +
                                (sym.name.empty() ? "" : " (" + sym.name + ")");
            switch (r.type) {
                case kRNone:
                case kRPc32:
                case kRPlt32:
                case kRPc64:
                    break;  // relative: right wherever the loader runs
                case kR64:
                case kR32:
                case kR32S:
                    // An absolute symbol is a plain constant whose value does not shift with the
                    // loader; the other two cases are fields meant to hold offsets.
                    if (sym.shndx == kShnAbs || offsets_allowed || efi_call_field(elf, r.offset))
                        break;
                    throw image_error(elf.what() + ": absolute address" + where +
                                      " would be wrong once the loader has moved");
                default:
                    throw image_error(elf.what() + ": relocation type " + std::to_string(r.type) +
                                      where + " is not one the loader can run with");
            }
        }
    }
    // Finding no record proves nothing about the code: without --emit-relocs the linker drops them
    // and the loop above would accept anything.
    if (!any)
        throw image_error(elf.what() + ": no relocation records (link it with --emit-relocs)");
}

}  // namespace

uint32_t crc32_register(std::span<const uint8_t> bytes) { return ~crc32_of(bytes); }

loader_program read_loader(const elf_file& elf) {
    if (elf.entry() != LOADER_ENTRY32)
        throw image_error(elf.what() + ": entry point " + hex(elf.entry()) + " is not entry32");
    const std::pair<const char*, uint64_t> fixed[] = {
        {"entry32", LOADER_ENTRY32},
        {"entry64", LOADER_ENTRY64},
        {"relocate_loader", LOADER_RELOCATE},
        {"loader_payload", LOADER_PAYLOAD_OFFSET},
    };
    for (auto [name, offset] : fixed)
        if (elf.symbol_value(name) != offset)
            throw image_error(elf.what() + ": " + name + " is at " + hex(elf.symbol_value(name)) +
                              ", not at " + hex(offset));
    for (auto [name, offset] : kOptionalEntries)
        if (const elf_symbol* s = elf.find_symbol(name); s && s->value != offset)
            throw image_error(elf.what() + ": " + name + " is at " + hex(s->value) + ", not at " +
                              hex(offset));

    loader_program p;
    p.what = elf.what();
    p.payload_offset = LOADER_PAYLOAD_OFFSET;
    p.payload_length = elf.symbol_value("loader_payload_length");
    p.code_start = elf.symbol_value("relocated_start");
    p.copy_offset = elf.symbol_value("loader_copy_offset");
    p.bss_start = elf.symbol_value("loader_bss_start");
    p.extent = elf.symbol_value("loader_end");
    uint64_t data_end = elf.symbol_value("loader_data_end");
    uint64_t tables = elf.symbol_value("loader_page_tables");
    if (tables % 4096 || tables < elf.symbol_value("loader_bss_end") ||
        p.extent != tables + LOADER_PAGE_TABLE_PAGES * 4096)
        throw image_error(elf.what() +
                          ": the page tables must follow the zero-initialised "
                          "data on a 4 KiB boundary and end the loader");
    if (data_end > elf.file_size())
        throw image_error(elf.what() + ": loader_data_end lies beyond anything the file holds");
    if (data_end > p.bss_start || p.bss_start % 8)
        throw image_error(elf.what() +
                          ": the initialised part must end before the "
                          "8-byte aligned zero-initialised data");

    p.bytes.assign(data_end, 0);
    for (const auto& s : elf.sections()) {
        if (!(s.flags & kShfAlloc) || s.size == 0) continue;
        auto known = kLoaderSections.find(s.name);
        if (known == kLoaderSections.end())
            throw image_error(elf.what() + ": unexpected section " + s.name);
        if (known->second != (s.type == kShtProgbits))
            throw image_error(elf.what() + ": section " + s.name + " has the wrong type");
        if (known->second) {
            if (s.addr > data_end || data_end - s.addr < s.size)
                throw image_error(elf.what() + ": section " + s.name +
                                  " lies outside the initialised part");
            auto b = elf.section_bytes(s);
            std::copy(b.begin(), b.end(), p.bytes.begin() + s.addr);
        } else if (s.addr < p.bss_start || s.addr + s.size > p.extent) {
            throw image_error(elf.what() + ": section " + s.name +
                              " lies outside the zero-initialised area");
        }
    }
    check_relocations(elf);

    uint64_t table = elf.symbol_value("loader_address_table");
    if (table % 8 || table > data_end || data_end - table < LOADER_ADDRESS_SLOTS * 8)
        throw image_error(elf.what() + ": the address table is misplaced");
    for (unsigned slot = 0; slot < LOADER_ADDRESS_SLOTS; ++slot) {
        uint64_t want = slot < 3 ? 0 : elf.symbol_value(kAddressTableTargets[slot - 3]);
        uint64_t got;
        std::memcpy(&got, p.bytes.data() + table + slot * 8, 8);
        if (got != want)
            throw image_error(elf.what() + ": address table slot " + std::to_string(slot) +
                              " holds " + hex(got) + " instead of " + hex(want));
    }
    return p;
}

setup_program read_setup(std::vector<uint8_t> flat, const elf_file& elf) {
    setup_program s;
    s.what = elf.what();
    s.bytes = std::move(flat);
    s.entry = elf.entry();
    const elf_symbol* v = elf.find_symbol("kernel_version_text");
    if (!v) throw image_error(elf.what() + ": symbol kernel_version_text is missing");
    s.version_offset = v->value;
    s.version_capacity = v->size;
    const elf_symbol* end = elf.find_symbol("_end");
    if (!end) throw image_error(elf.what() + ": symbol _end is missing");
    s.image_end = end->value;
    return s;
}

// Splits the text at single spaces and checks the shape of each of the nine fields. Only the form
// is tested, not whether the numbers make a real date or time.
bool kernel_version_in_form(const std::string& text) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
        size_t space = text.find(' ', at);
        // Two spaces in a row produce an empty field, so a day padded as "Jan  5" gives ten fields
        // and is refused. For the last field the count is huge and substr clips it at the end of
        // the text.
        f.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    auto digits = [](const std::string& s, size_t lo, size_t hi) {
        return s.size() >= lo && s.size() <= hi &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto visible = [](const std::string& s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c <= '~'; });
    };
    auto one_of = [](const std::string& s, const char* list) {
        // The list is packed names of three letters, so a real match starts at a multiple of 3:
        // "Tue" is found at 3, while "onT" is found at 1 and refused.
        size_t at = std::string(list).find(s);
        return s.size() == 3 && at != std::string::npos && at % 3 == 0;
    };
    // Has to precede the field checks, which index f[0] to f[8].
    if (f.size() != 9) return false;
    // release: three dot-separated numbers
    size_t d1 = f[0].find('.'), d2 = f[0].find('.', d1 + 1);
    if (d1 == std::string::npos || d2 == std::string::npos || !digits(f[0].substr(0, d1), 1, 9) ||
        !digits(f[0].substr(d1 + 1, d2 - d1 - 1), 1, 9) || !digits(f[0].substr(d2 + 1), 1, 9))
        return false;
    // (user@host)
    size_t atsign = f[1].find('@');
    // The shortest accepted form is "(a@b)". An @ at index 1 would mean an empty user, one just
    // before the closing parenthesis an empty host.
    if (f[1].size() < 5 || f[1].front() != '(' || f[1].back() != ')' || !visible(f[1]) ||
        atsign == std::string::npos || atsign == 1 || atsign == f[1].size() - 2)
        return false;
    if (f[2].size() < 2 || f[2][0] != '#' || !visible(f[2])) return false;
    if (!one_of(f[3], "MonTueWedThuFriSatSun") ||
        !one_of(f[4], "JanFebMarAprMayJunJulAugSepOctNovDec"))
        return false;
    // digits refuses an empty field before its first character is looked at. A leading zero is
    // refused, so the fifth is written "5" and not "05".
    if (!digits(f[5], 1, 2) || f[5][0] == '0') return false;
    const std::string& t = f[6];
    if (t.size() != 8 || t[2] != ':' || t[5] != ':' || !digits(t.substr(0, 2), 2, 2) ||
        !digits(t.substr(3, 2), 2, 2) || !digits(t.substr(6, 2), 2, 2))
        return false;
    return visible(f[7]) && digits(f[8], 4, 4);
}

built_image assemble_image(const setup_program& setup, const loader_program& loader) {
    // The setup program: zero below its entry (the first sector and header go there), its
    // entry where the header's jump lands, the signature last.
    const auto& sb = setup.bytes;
    if (sb.size() < SETUP_ENTRY_OFFSET + sizeof kSetupSignature)
        throw image_error(setup.what + ": " + std::to_string(sb.size()) +
                          " bytes, too short to hold its entry and signature");
    if (std::any_of(sb.begin(), sb.begin() + SETUP_ENTRY_OFFSET, [](uint8_t b) { return b; }))
        throw image_error(setup.what + ": bytes below " + hex(SETUP_ENTRY_OFFSET) +
                          " must be zero; they hold the first sector and the setup header");
    if (setup.entry != SETUP_ENTRY_OFFSET)
        throw image_error(setup.what + ": entry at " + hex(setup.entry) + ", not at " +
                          hex(SETUP_ENTRY_OFFSET));
    if (!std::equal(std::begin(kSetupSignature), std::end(kSetupSignature),
                    sb.end() - sizeof kSetupSignature))
        throw image_error(setup.what + ": it must end with the setup signature 55 aa 5a 5a");
    const uint64_t data_end = sb.size() - sizeof kSetupSignature;
    if (setup.version_offset < SETUP_ENTRY_OFFSET || setup.version_offset > data_end ||
        setup.version_capacity > data_end - setup.version_offset)
        throw image_error(setup.what + ": kernel_version_text lies outside its data");
    const auto* text_start = reinterpret_cast<const char*>(sb.data() + setup.version_offset);
    const std::string version_text(text_start, ::strnlen(text_start, setup.version_capacity));
    if (version_text.size() == setup.version_capacity)
        throw image_error(setup.what + ": kernel_version_text is not NUL-terminated");
    if (!kernel_version_in_form(version_text))
        throw image_error(setup.what + ": kernel version text \"" + version_text +
                          "\" is not \"release (user@host) #tag weekday month day "
                          "hh:mm:ss zone year\"");

    const uint64_t setup_area = align_up(sb.size() + kRelocSize, kSector);
    const uint64_t setup_sects = setup_area / kSector - 1;
    if (setup_sects > SETUP_SECTS_MAX)
        throw image_error(setup.what + ": " + std::to_string(sb.size()) + " bytes need " +
                          std::to_string(setup_sects) + " setup sectors; at most " +
                          std::to_string(SETUP_SECTS_MAX) + " fit");
    const uint64_t reloc_offset = setup_area - kRelocSize;
    // The zero-filled data, the heap and the stack share the setup's 64 KiB segment.
    if (setup.image_end < sb.size() || setup.image_end > 0xfe00)
        throw image_error(setup.what + ": its end " + hex(setup.image_end) +
                          " lies before its bytes or leaves no room for a heap and stack");

    // The protected-mode part: the loader's initialised part, then the CRC trailer on the
    // 16-byte boundary that makes syssize exact.
    const auto& lb = loader.bytes;
    const uint64_t pm_size = align_up(lb.size() + 4, 16);
    if (pm_size > loader.bss_start)
        throw image_error(loader.what +
                          ": the CRC trailer would reach into the zero-initialised data");
    if (loader.payload_offset > lb.size() ||
        loader.payload_length > lb.size() - loader.payload_offset ||
        loader.code_start != align_up(loader.payload_offset + loader.payload_length, 16) ||
        loader.code_start > lb.size())
        throw image_error(loader.what +
                          ": its code must start on the 16-byte boundary behind the payload");
    if (std::any_of(lb.begin() + loader.payload_offset + loader.payload_length,
                    lb.begin() + loader.code_start, [](uint8_t b) { return b; }))
        throw image_error(loader.what +
                          ": the bytes between the payload and the code must be zero");

    const uint64_t file_size = setup_area + pm_size;
    std::vector<uint8_t> file(file_size, 0);
    std::copy(sb.begin() + SETUP_ENTRY_OFFSET, sb.end(), file.begin() + SETUP_ENTRY_OFFSET);
    std::copy(lb.begin(), lb.end(), file.begin() + setup_area);

    // The payload as it lies in the file decides how far the copy must stay ahead.
    const payload_facts facts =
        inspect_payload({file.data() + setup_area + loader.payload_offset, loader.payload_length},
                        loader.what + ": payload");
    const uint64_t needed = minimum_copy_offset(facts);
    if (loader.copy_offset < needed)
        throw image_error(loader.what + ": loader_copy_offset " + hex(loader.copy_offset) +
                          " lets inflation overtake the payload; it needs at least " + hex(needed));
    if (loader.copy_offset < 4096 || loader.copy_offset % 4096)
        throw image_error(loader.what + ": loader_copy_offset " + hex(loader.copy_offset) +
                          " is not a non-zero multiple of 4096");

    const uint32_t init_size =
        to_u32(align_up(std::max(loader.copy_offset + loader.extent, facts.kernel_extent), 4096),
               "init_size");
    if (init_size < file_size)
        throw image_error(loader.what + ": init_size would not cover the file");

    // First sector.
    file[0] = 'M';
    file[1] = 'Z';
    std::memcpy(file.data() + 2, kBootSectorCode, sizeof kBootSectorCode);
    put<uint32_t>(file, 0x3c, kPeSignatureOffset);
    std::memcpy(file.data() + kMessageOffset, kBootSectorMessage, sizeof kBootSectorMessage);
    std::memcpy(file.data() + kPeSignatureOffset, "PE\0\0", 4);

    coff_file_header coff{};
    coff.machine = kPeMachineX8664;
    coff.number_of_sections = kPeSections;
    coff.number_of_symbols = 1;
    coff.size_of_optional_header = sizeof(pe32plus_optional_header);
    coff.characteristics = kCoffCharacteristics;
    put(file, kCoffOffset, coff);

    const uint32_t file32 = to_u32(file_size, "file size");
    pe32plus_optional_header opt{};
    opt.magic = kPe32PlusMagic;
    opt.major_linker_version = 0x02;
    opt.minor_linker_version = 0x14;
    opt.size_of_code = file32 - kSector;
    opt.size_of_uninitialized_data = init_size - file32;
    opt.address_of_entry_point = uint32_t(setup_area + LOADER_PE_ENTRY);
    opt.base_of_code = kSector;
    opt.section_alignment = KERNEL_ALIGNMENT;
    opt.file_alignment = 0x20;
    opt.size_of_image = init_size;
    opt.size_of_headers = kSector;
    opt.subsystem = kPeSubsystemEfiApplication;
    opt.number_of_rva_and_sizes = kPeDataDirectories;
    put(file, kOptionalOffset, opt);

    auto section = [](const char* name, uint64_t vaddr, uint64_t vsize, bool in_file,
                      uint32_t characteristics) {
        pe_section_header h{};
        std::strncpy(h.name, name, sizeof h.name);
        h.virtual_size = uint32_t(vsize);
        h.virtual_address = uint32_t(vaddr);
        h.size_of_raw_data = in_file ? uint32_t(vsize) : 0;
        h.pointer_to_raw_data = in_file ? uint32_t(vaddr) : 0;
        h.characteristics = characteristics;
        return h;
    };
    const pe_section_header sections[kPeSections] = {
        section(".setup", kSector, reloc_offset - kSector, true, kSectionCode),
        section(".reloc", reloc_offset, kRelocSize, true, kSectionReloc),
        section(".text", setup_area, pm_size, true, kSectionCode),
        section(".bss", file_size, init_size - file_size, false, kSectionBss),
    };
    for (unsigned i = 0; i < kPeSections; ++i)
        put(file, kSectionTableOffset + i * sizeof(pe_section_header), sections[i]);

    // A relocation section that asks for nothing: one block, one entry of type 0.
    put(file, reloc_offset, pe_base_relocation_block{uint32_t(reloc_offset + 10), 10});
    put<uint16_t>(file, reloc_offset + sizeof(pe_base_relocation_block), 0);

    file[BP_SENTINEL] = 0xff;
    file[BP_SENTINEL + 1] = 0xff;

    boot_setup_header h{};
    h.setup_sects = uint8_t(setup_sects);
    h.root_flags = 1;
    h.syssize = uint32_t(pm_size / 16);
    h.vid_mode = 0xffff;
    h.boot_flag = 0xaa55;
    h.jump[0] = 0xeb;
    h.jump[1] = uint8_t(SETUP_ENTRY_OFFSET - (BP_HDR + offsetof(boot_setup_header, jump) + 2));
    std::memcpy(h.header, "HdrS", 4);
    h.version = kHeaderVersion;
    h.start_sys_seg = kStartSysSeg;
    h.kernel_version = uint16_t(setup.version_offset - 0x200);
    h.loadflags = LOADED_HIGH;
    h.setup_move_size = kSetupMoveSize;
    h.code32_start = kCode32Start;
    h.heap_end_ptr = uint16_t(setup.image_end);
    h.initrd_addr_max = kInitrdAddrMax;
    h.kernel_alignment = KERNEL_ALIGNMENT;
    h.relocatable_kernel = 1;
    h.min_alignment = kMinAlignment;
    h.xloadflags =
        XLF_KERNEL_64 | XLF_CAN_BE_LOADED_ABOVE_4G | XLF_EFI_HANDOVER_32 | XLF_EFI_HANDOVER_64;
    h.cmdline_size = kCmdlineSize;
    h.payload_offset = uint32_t(loader.payload_offset);
    h.payload_length = uint32_t(loader.payload_length);
    h.pref_address = KERNEL_LINK_ADDRESS;
    h.init_size = init_size;
    h.handover_offset = LOADER_EFI_HANDOVER32;
    put(file, BP_HDR, h);

    const uint32_t trailer = crc32_register({file.data(), file.size() - 4});
    put(file, file.size() - 4, trailer);

    built_image out;
    out.file = std::move(file);
    out.summary = {uint32_t(setup_sects), init_size, file_size, file_size - loader.payload_length,
                   needed};
    return out;
}

}  // namespace boot::tools
