// Writes the seed inputs checked in beside the fuzzers whose inputs have structure, so that
// their short runs start from inputs the code accepts rather than from nothing. Made from
// the host tests' fixtures; run it again from the repository root after a change of the
// layouts they follow:
//
//     build/tests/fuzz/fuzz_seeds .
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "boot/boot_params.h"
#include "boot/efi/firmware.h"
#include "tests/host/kernel/report_block.h"
#include "tests/host/loader/test_kernel.h"
#include "tests/host/tools/fixtures.h"

namespace {

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path root;

void write(const std::string& folder, const std::string& name, const bytes& b) {
    fs::path dir = root / folder;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

template <typename T>
void put(bytes& b, size_t at, const T& v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The kernel report's input: the block, then the memory at 0x100000 that its addresses
// may point into (report_fuzz.cpp).
void report_seeds() {
    constexpr uint64_t kMemory = 0x100000;
    // The report tests' block, with a reserved range in its map, a frame buffer (a line of
    // its own) and the EFI lines.
    boot::boot_params bp = boot::testing::legacy_report_block();
    const boot::e820_entry map[] = {{0, 0x9fc00, boot::E820_RAM},
                                    {0x9fc00, 0x400, boot::E820_RESERVED},
                                    {0x100000, 0x7ff00000, boot::E820_RAM}};
    std::memcpy(bp.e820_map, map, sizeof map);
    bp.e820_entries = 3;
    bp.screen_info = boot::testing::frame_buffer_screen();
    std::memcpy(bp.efi_info.efi_loader_signature, "EL64", 4);
    bp.efi_info.efi_memdesc_size = 48;

    // Memory: the command line (2048 bytes must be readable), an initrd and a setup_data
    // chain that comes back to its start, inside the same 2048 bytes.
    bytes memory(2048);
    const char line[] = "console=ttyS0,115200 earlyprintk=serial quiet \"quoted\" back\\slash";
    std::memcpy(memory.data(), line, sizeof line);
    bp.hdr.cmd_line_ptr = kMemory;
    for (size_t i = 0; i < 0x100; ++i) memory[0x100 + i] = uint8_t(i * 7);
    bp.hdr.ramdisk_image = kMemory + 0x100;
    bp.hdr.ramdisk_size = 0x100;
    bp.hdr.setup_data = kMemory + 0x200;
    put(memory, 0x200, boot::setup_data{kMemory + 0x240, boot::SETUP_E820_EXT, 20});
    put(memory, 0x210, boot::e820_entry{0x100000000, 0x40000000, boot::E820_RAM});
    put(memory, 0x240, boot::setup_data{kMemory + 0x200, boot::SETUP_PCI, 0});

    bytes block(sizeof bp);
    put(block, 0, bp);
    bytes full = block;
    full.insert(full.end(), memory.begin(), memory.end());
    write("tests/fuzz/kernel/report_corpus", "block_and_memory", full);

    // A builder that copied the image's first sector: the sentinel set, stale bytes in
    // the fields that are scrubbed, addresses that lead nowhere.
    bp.sentinel = 0xff;
    bp.ext_cmd_line_ptr = 0x12345678;
    bp.ext_ramdisk_image = 0x9abcdef0;
    bp.hdr.setup_data = 0xfffffffffffff000;
    put(block, 0, bp);
    write("tests/fuzz/kernel/report_corpus", "stale_block", block);
}

// The memory-map conversion's input: stride, extension entries (2 bytes), copies, then the
// map (memory_map_fuzz.cpp).
void memory_map_seeds() {
    struct range {
        uint32_t type;
        uint64_t start, pages;
    };
    // A small firmware map: conventional memory, loader and boot-services areas that join
    // it, ACPI tables and NVS, runtime areas, memory-mapped I/O and persistent memory.
    const range ranges[] = {
        {7, 0, 0x9f},
        {6, 0x9f000, 1},
        {0, 0xa0000, 0x60},
        {2, 0x100000, 0x700},
        {1, 0x800000, 0x100},
        {4, 0x900000, 0x80},
        {3, 0x980000, 0x80},
        {7, 0xa00000, 0xf600},
        {9, 0x40000000, 8},
        {10, 0x40008000, 4},
        {5, 0x4000c000, 4},
        {11, 0xfec00000, 1},
        {14, 0x100000000, 0x1000},
    };
    constexpr uint32_t kStride = 48;  // larger than the descriptor, as firmware does it
    bytes map(sizeof ranges / sizeof ranges[0] * kStride);
    for (size_t i = 0; i < sizeof ranges / sizeof ranges[0]; ++i) {
        boot::efi_memory_descriptor d{};
        d.Type = ranges[i].type;
        d.PhysicalStart = ranges[i].start;
        d.NumberOfPages = ranges[i].pages;
        d.Attribute = 0xf;
        put(map, i * kStride, d);
    }
    auto seed = [&](uint16_t ext_entries, uint8_t copies) {
        bytes b = {uint8_t(kStride), uint8_t(ext_entries), uint8_t(ext_entries >> 8), copies};
        b.insert(b.end(), map.begin(), map.end());
        return b;
    };
    write("tests/fuzz/efi/memory_map_corpus", "firmware_map", seed(0, 0));
    // Twenty copies of the eight entries that the map merges into: more than the block
    // holds, the rest in the extension record.
    write("tests/fuzz/efi/memory_map_corpus", "past_the_block", seed(64, 19));
}

// The gzip step's input: a first byte of 0 and the gzip payload, or 1 and the inflated
// image (gunzip_place_fuzzer.cpp). A kernel of two small segments and a note.
void gunzip_place_seeds() {
    using boot::testing::test_segment;
    const std::vector<test_segment> segments = {
        {1, 0x400, 0x1000000, 0x300, 0x300},
        {1, 0x700, 0x1000300, 0x100, 0x400},
        {4, 0x800, 0x1100000, 0x40, 0x40},
    };
    bytes image = boot::testing::make_test_kernel(segments);
    bytes payload = {0};
    bytes gz = boot::testing::gzip(image);
    payload.insert(payload.end(), gz.begin(), gz.end());
    write("tests/host/loader/gunzip_place_corpus", "gzip_payload", payload);
    bytes inflated = {1};
    inflated.insert(inflated.end(), image.begin(), image.end());
    write("tests/host/loader/gunzip_place_corpus", "inflated_image", inflated);
}

// The build tool's loader reader: a linked loader around a small payload.
void loader_elf_seeds() {
    using namespace boot::tools::testing;
    bytes payload = gzip(kernel_elf(random_bytes(64)));
    write("tests/fuzz/tools/loader_elf_corpus", "loader", loader_elf(payload, 0x10000).serialize());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REPOSITORY_ROOT\n", argv[0]);
        return 2;
    }
    root = argv[1];
    report_seeds();
    memory_map_seeds();
    gunzip_place_seeds();
    loader_elf_seeds();
    return 0;
}
