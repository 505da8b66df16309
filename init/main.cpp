// The stand-in kernel's start: what the kernel does with the block at its entry (copy,
// scrub, copy the command line), then the report on the early serial port, then a halt.
#include "arch/x86/kernel/kernel_layout.h"
#include "boot/boot_params.h"
#include "boot/cmdline.h"
#include "boot/early_serial.h"
#include "boot/io.h"
#include "boot/string.h"
#include "init/crc32.h"
#include "init/report.h"

extern "C" {
// Bounds of the loadable segments' file bytes, from the linker script.
extern const uint8_t __text_start[], __text_end[], __rodata_start[], __rodata_end[], __data_start[],
    __data_end[], __init_start[], __init_end[];

[[noreturn]] void kernel_start(uint64_t boot_params_address, uint64_t load_offset);
}

namespace {

using namespace boot;

// The command line the kernel takes: cmdline_size 0x7ff bytes and the terminator.
constexpr size_t kCommandLineSize = 2048;

// Zero-initialised, like every variable that the kernel writes: the loadable segments'
// file bytes stay as the ELF file holds them.
boot_params kernel_boot_params;
char kernel_command_line[kCommandLineSize];
bool kernel_command_line_copied;

struct loadable_segment {
    const uint8_t* start;
    const uint8_t* end;
};

// In program-header order. Start-up data: the fourth segment's file bytes.
[[gnu::section(".init.data")]] const loadable_segment kernel_segments[] = {
    {__text_start, __text_end},
    {__rodata_start, __rodata_end},
    {__data_start, __data_end},
    {__init_start, __init_end},
};

uint32_t segments_crc32() {
    uint32_t crc = 0;
    for (const loadable_segment& s : kernel_segments)
        crc = crc32(crc, s.start, size_t(s.end - s.start));
    return crc;
}

// Physical memory as the kernel reaches it: the identity map of the low 64 GiB.
const void* map_physical(void*, uint64_t address, uint64_t length) {
    constexpr uint64_t limit = uint64_t(KERNEL_IDENTITY_MAP_GIB) << 30;
    if (address > limit || length > limit - address) return nullptr;
    return reinterpret_cast<const void*>(uintptr_t(address));
}

void serial_write(void*, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') serial_putchar('\r');
        serial_putchar(uint8_t(text[i]));
    }
}

// A copy whose version is 0 counts as not made; calling this again repeats it.
void copy_boot_data(uint64_t boot_params_address) {
    if (kernel_boot_params.hdr.version != 0) return;
    const void* block = map_physical(nullptr, boot_params_address, sizeof(boot_params));
    if (!block) return;
    memcpy(&kernel_boot_params, block, sizeof(boot_params));
    scrub_boot_params(&kernel_boot_params);
    kernel_command_line_copied = false;
    uint64_t line = boot_cmd_line_address(kernel_boot_params);
    if (!line) return;
    const void* text = map_physical(nullptr, line, kCommandLineSize);
    if (!text) return;
    memcpy(kernel_command_line, text, kCommandLineSize);
    // A line that is not terminated within its 2048 bytes is cut there.
    kernel_command_line[kCommandLineSize - 1] = 0;
    kernel_command_line_copied = true;
}

[[noreturn]] void halt() {
    asm volatile("cli");
    io::halt_forever();
}

}  // namespace

namespace boot {
// The block whose command line the early console reads.
boot_params* cmdline_boot_params() { return &kernel_boot_params; }
}  // namespace boot

extern "C" [[noreturn]] void kernel_start(uint64_t boot_params_address, uint64_t load_offset) {
    // First, before anything could write to a segment.
    uint32_t crc = segments_crc32();

    copy_boot_data(boot_params_address);
    copy_boot_data(boot_params_address);
    early_console_init();

    report_output out{serial_write, nullptr};
    report_facts facts{};
    facts.entry = KERNEL_LINK_ADDRESS + load_offset;
    facts.segments_crc = crc;
    facts.boot_params_address = boot_params_address;
    facts.params = &kernel_boot_params;
    facts.cmdline = kernel_command_line_copied ? kernel_command_line : nullptr;
    write_report(facts, report_memory{map_physical, nullptr}, out);
    report_line(out, "halted");
    halt();
}
