// The test boot loader: started by a multiboot loader (QEMU's -kernel) in flat 32-bit
// protected mode with paging off, it takes the boot image as its first module and an
// initrd as its optional second, places the image's protected-mode part, builds the
// boot-parameter block that a direct-entry boot loader would, and enters the loader.
#include "boot/io.h"
#include "tests/testloader/multiboot.h"
#include "tests/testloader/plan.h"

using boot::boot_params;

namespace testloader {
namespace {

constexpr uint16_t COM1 = 0x3f8;
constexpr uint16_t DEBUG_EXIT_PORT = 0xf4;  // QEMU's isa-debug-exit, where present
constexpr uint8_t DEBUG_EXIT_FAILURE = 0x7e;
// Selectors of the test loader's descriptor table (start.S).
constexpr uint32_t FLAT_DATA = 0x18;
constexpr uint32_t OTHER_FLAT_DATA = 0x28;
constexpr uint32_t MAX_MODULES = 2;

alignas(4096) boot_params block;
alignas(4096) uint64_t identity_map[IDENTITY_MAP_PAGES][512];
char cmdline[4096];
boot::e820_entry e820[128];

// QEMU's UART takes bytes at any rate, and the loader programs the port again for
// itself, so the test loader writes to it unprogrammed.
void put(const char* s) {
    for (; *s; ++s) {
        if (*s == '\n') boot::io::outb('\r', COM1);
        boot::io::outb(uint8_t(*s), COM1);
    }
}

void put_hex(uint32_t v) {
    char text[11] = "0x";
    for (int i = 0; i < 8; ++i) text[2 + i] = "0123456789abcdef"[(v >> (28 - 4 * i)) & 0xf];
    text[10] = 0;
    put(text);
}

// Prints "testloader: error: MESSAGE[ DETAIL]", where DETAIL ends at `stop` (a space
// for a word of the command line), and ends QEMU where it can.
BOOT_NORETURN void fail(const char* message, const char* detail = nullptr, char stop = 0) {
    put("testloader: error: ");
    put(message);
    if (detail) {
        char c[2] = {' ', 0};
        put(c);
        for (; *detail && *detail != stop; ++detail) c[0] = *detail, put(c);
    }
    put("\n");
    boot::io::outb(DEBUG_EXIT_FAILURE, DEBUG_EXIT_PORT);
    boot::io::halt_forever();
}

uint32_t address_of(const void* p) { return uint32_t(uintptr_t(p)); }

template <typename T>
const T* at(uint32_t address) {
    return reinterpret_cast<const T*>(uintptr_t(address));
}

}  // namespace
}  // namespace testloader

extern "C" {
extern uint8_t testloader_start[], testloader_end[];  // linker script
extern uint64_t testloader_gdt[];                     // start.S
BOOT_NORETURN void enter_entry32(uint32_t target, uint32_t block, uint32_t data_selector);
BOOT_NORETURN void enter_entry64(uint32_t target, uint32_t block, uint32_t page_tables);
BOOT_NORETURN void testloader_main(uint32_t magic, uint32_t info_address);

// The compiler may emit calls to these for block copies.
void* memcpy(void* dst, const void* src, size_t n) {
    testloader::copy_bytes(dst, src, uint32_t(n));
    return dst;
}
void* memset(void* dst, int byte, size_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(byte);
    return dst;
}
}

void testloader_main(uint32_t magic, uint32_t info_address) {
    using namespace testloader;
    if (magic != MULTIBOOT_BOOTLOADER_MAGIC) fail("not started by a multiboot loader");
    const auto* info = at<multiboot_info>(info_address);

    options opt;
    const char* bad;
    const char* line = (info->flags & MULTIBOOT_INFO_CMDLINE) ? at<char>(info->cmdline) : "";
    if (const char* err = parse_options(line, &opt, &bad)) fail(err, bad, ' ');

    if (!(info->flags & MULTIBOOT_INFO_MODS) || info->mods_count == 0) fail("no image module");
    if (info->mods_count > MAX_MODULES) fail("more modules than image and initrd");
    const auto* mods = at<multiboot_module>(info->mods_addr);
    const multiboot_module& image_mod = mods[0];
    const auto* image = at<uint8_t>(image_mod.mod_start);
    uint32_t image_size = image_mod.mod_end - image_mod.mod_start;

    image_facts facts;
    if (const char* err = inspect_image(image, image_size, &facts)) fail(err);
    if (opt.entry == entry_kind::entry64 && !(facts.xloadflags & XLF_KERNEL_64))
        fail("image has no 64-bit entry");

    uint32_t cmdline_address = 0;
    if (opt.kernel_cmdline) {
        uint32_t n = 0;
        while (opt.kernel_cmdline[n]) ++n;
        if (n > facts.cmdline_size || n >= sizeof cmdline) fail("command line too long");
        copy_bytes(cmdline, opt.kernel_cmdline, n + 1);
        cmdline_address = address_of(cmdline);
    }

    if (!(info->flags & MULTIBOOT_INFO_MMAP)) fail("no memory map");
    uint32_t e820_count =
        e820_from_multiboot(at<uint8_t>(info->mmap_addr), info->mmap_length, e820, 128);

    range busy[1 + MAX_MODULES] = {
        {address_of(testloader_start), address_of(testloader_end), "the test loader"}};
    uint32_t busy_count = 1;
    for (uint32_t i = 0; i < info->mods_count; ++i)
        busy[busy_count++] = {mods[i].mod_start, mods[i].mod_end, "a module"};
    range claimed = claimed_range(opt, facts);
    const range* clash;
    if (const char* err = check_claimed(claimed, e820, e820_count, busy, busy_count, &clash))
        fail(err, clash ? clash->what : nullptr);

    copy_bytes(reinterpret_cast<void*>(uintptr_t(opt.load)), image + facts.part_offset,
               facts.part_size);

    block_inputs in{image, image_size, &opt, cmdline_address, 0, 0, e820, e820_count};
    if (info->mods_count > 1) {
        in.initrd_address = mods[1].mod_start;
        in.initrd_size = mods[1].mod_end - mods[1].mod_start;
    }
    build_block(&block, in);

    bool wide = opt.entry == entry_kind::entry64;
    put(wide ? "testloader: entry64 " : "testloader: entry32 ");
    put_hex(opt.load + (wide ? LOADER_ENTRY64 : LOADER_ENTRY32));
    put(" block "), put_hex(address_of(&block));
    put(" output "), put_hex(uint32_t(claimed.end - facts.init_size));
    put("\n");

    if (wide) {
        build_identity_map(identity_map, address_of(identity_map));
        enter_entry64(opt.load + LOADER_ENTRY64, address_of(&block), address_of(identity_map));
    }
    uint32_t data = FLAT_DATA;
    if (opt.keep_segments) {
        // The loader must not load 0x18 now: make it a descriptor that faults.
        testloader_gdt[FLAT_DATA / 8] = 0;
        data = OTHER_FLAT_DATA;
    }
    enter_entry32(opt.load + LOADER_ENTRY32, address_of(&block), data);
}
