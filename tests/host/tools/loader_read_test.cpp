/*
 * Checks how read_loader turns a linked loader ELF into the program the boot image needs, and
 * which ELFs it refuses. A fake ELF is put together in memory, altered by a test, serialised and
 * parsed again, so the reader sees plain file bytes. The table of refusals pairs a mutation with a
 * piece of the error text it must cause, and one loop runs them on copies of the same good ELF.
 * The last test exercises the ELF parser alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "boot/layout.h"
#include "boot/tools/image.h"
#include "tests/host/tools/fixtures.h"

namespace boot::tools::testing {
namespace {

struct LoaderReadTest : ::testing::Test {
    // Must stay above elf: members are initialised in declaration order, and elf is built from
    // payload.
    bytes payload = gzip(kernel_elf(random_bytes(500)));
    fake_elf elf = loader_elf(payload, 0x10000);

    loader_program read(const fake_elf& e) {
        bytes b = e.serialize();
        return read_loader(elf_file(b, "loader"));
    }
};

TEST_F(LoaderReadTest, TakesTheInitialisedPartAndTheLayoutSymbols) {
    loader_program p = read(elf);
    loader_program want = small_loader(payload, 0x10000);
    EXPECT_EQ(p.bytes, want.bytes);
    EXPECT_EQ(p.payload_offset, LOADER_PAYLOAD_OFFSET);
    EXPECT_EQ(p.payload_length, payload.size());
    EXPECT_EQ(p.code_start, want.code_start);
    EXPECT_EQ(p.copy_offset, 0x10000u);
    EXPECT_EQ(p.bss_start, want.bss_start);
    EXPECT_EQ(p.extent, want.extent);
}

TEST_F(LoaderReadTest, AcceptsTheEfiEntriesAtTheirOffsets) {
    // The symbols go straight into the fixture's elf; gtest makes a new fixture for each test, so
    // they do not leak into the others.
    for (auto [name, off] : {std::pair{"efi_handover32", LOADER_EFI_HANDOVER32},
                             {"pe_entry", LOADER_PE_ENTRY},
                             {"efi_handover_common", LOADER_EFI_HANDOVER_COMMON},
                             {"efi_handover64", LOADER_EFI_HANDOVER64}})
        elf.symbols.push_back({name, uint64_t(off), ".head"});
    EXPECT_NO_THROW(read(elf));
}

struct refusal {
    const char* name;
    std::function<void(fake_elf&)> mutate;
    const char* message;
};

const refusal kRefusals[] = {
    {"entry point not entry32", [](fake_elf& e) { e.entry = 0x200; }, "entry point 0x200"},
    {"entry64 moved", [](fake_elf& e) { e.sym("entry64").value = 0x204; }, "entry64 is at 0x204"},
    {"relocate_loader moved", [](fake_elf& e) { e.sym("relocate_loader").value = 0x2b0; },
     "relocate_loader is at 0x2b0"},
    {"pe_entry moved",
     [](fake_elf& e) {
         e.symbols.push_back({"pe_entry", 0x214, ".head"});
     },
     "pe_entry is at 0x214"},
    {"head symbol missing", [](fake_elf& e) { e.sym("relocate_loader").section = ""; },
     "relocate_loader is missing"},
    {"a section the loader does not know",
     [](fake_elf& e) {
         e.sections.push_back({".got", 1, 3, 0x10, bytes(8, 0)});
     },
     "unexpected section .got"},
    {"zero-initialised data stored in the file",
     [](fake_elf& e) {
         // Type 1 is a section with contents in the file. The data is filled to the declared size,
         // so the type is the only thing wrong.
         auto& s = e.sec(".bss");
         s.type = 1;
         s.data.assign(s.size, 0);
     },
     "wrong type"},
    {"absolute address in the code",
     [](fake_elf& e) {
         e.relocations.push_back({".text", 0x400, 1, "relocated_start"});
     },
     "absolute address at 0x400 in .text (relocated_start)"},
    {"GOT-relative access",
     [](fake_elf& e) {
         e.relocations.push_back({".text", 0x400, 9, "heap_end"});
     },
     "relocation type 9"},
    {"linked without relocation records", [](fake_elf& e) { e.relocations.clear(); },
     "--emit-relocs"},
    {"address table slot pointing elsewhere", [](fake_elf& e) { e.sym("heap_end").value += 8; },
     "slot 5"},
    {"page tables off the 4 KiB grid",
     [](fake_elf& e) {
         // Symbol and section move together, so they still agree with each other and only the
         // alignment is broken.
         e.sym("loader_page_tables").value += 0x40;
         e.sec(".page_tables").addr += 0x40;
     },
     "4 KiB boundary"},
};

TEST_F(LoaderReadTest, RefusesWhatTheHeadCannotRun) {
    for (const auto& r : kRefusals) {
        // A fresh copy for each row, so that one mutation cannot cause the refusal expected of the
        // next.
        fake_elf e = elf;
        r.mutate(e);
        try {
            read(e);
            ADD_FAILURE() << r.name << ": accepted";
        } catch (const image_error& err) {
            EXPECT_NE(std::string(err.what()).find(r.message), std::string::npos)
                << r.name << ": " << err.what();
        }
    }
}

TEST(ElfFile, RefusesTruncatedAndForeignFiles) {
    bytes good = loader_elf(gzip(kernel_elf(random_bytes(50))), 0x10000).serialize();
    // The cuts fall inside the 64-byte ELF header, right behind it, and 40 bytes before the end of
    // the file.
    for (size_t cut : {size_t(10), size_t(64), good.size() - 40}) {
        bytes b(good.begin(), good.begin() + cut);
        EXPECT_THROW(elf_file(b, "cut"), image_error) << cut;
    }
    bytes foreign = good;
    // 0x12 is the low byte of e_machine in a little-endian ELF header.
    foreign[0x12] = 3;  // i386
    EXPECT_THROW(elf_file(foreign, "foreign"), image_error);
}

}  // namespace
}  // namespace boot::tools::testing
