// The stand-in kernel's report: what the boot image handed over, one line per fact.
//
// Pure logic: the kernel's physical memory is reached through report_memory, the text
// leaves through report_output, so the host tests run it on a crafted block. Text that it
// copies from the block is escaped, so that no byte there can start a report line. One
// line is built at a time, in one buffer: not for two callers at once.
#pragma once

#include "boot/boot_params.h"

namespace boot {

// The bytes at a physical address, or null when the kernel cannot reach all of them.
struct report_memory {
    const void* (*map)(void* context, uint64_t address, uint64_t length);
    void* context;
};

// Receives the report a line at a time, each ending in a line feed.
struct report_output {
    void (*write)(void* context, const char* text, size_t length);
    void* context;
};

struct report_facts {
    uint64_t entry;                // running address of kernel_entry64
    uint32_t segments_crc;         // over the loadable segments' file bytes, as placed
    uint64_t boot_params_address;  // the block that the loader passed
    const boot_params* params;     // the kernel's scrubbed copy of it
    const char* cmdline;           // the kernel's copy of the command line, or null
};

// At most this many setup_data records are listed: a chain that loops ends here.
constexpr unsigned kReportSetupDataLimit = 256;

// Every line up to, not including, "orvex: halted".
void write_report(const report_facts& facts, const report_memory& memory, const report_output& out);

// One line of the report: "orvex: " and the formatted text, then a line feed.
void report_line(const report_output& out, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace boot
