// The kernel's report on any block a boot loader might hand over: the input is the block
// (4096 bytes, short inputs zero-padded) followed by the memory that lies at kMemory,
// where initrd, setup_data and command-line addresses may point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "init/report.h"

namespace {

constexpr uint64_t kMemory = 0x100000;

struct Memory {
    const uint8_t* bytes;
    size_t size;
};

const void* map(void* ctx, uint64_t address, uint64_t length) {
    auto* m = static_cast<Memory*>(ctx);
    if (address < kMemory || address - kMemory > m->size || length > m->size - (address - kMemory))
        return nullptr;
    return m->bytes + (address - kMemory);
}

void collect(void* ctx, const char* text, size_t length) {
    static_cast<std::string*>(ctx)->append(text, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot::boot_params bp{};
    std::memcpy(&bp, data, size < sizeof bp ? size : sizeof bp);
    boot::scrub_boot_params(&bp);
    std::vector<uint8_t> rest(data + (size < sizeof bp ? size : sizeof bp), data + size);
    Memory mem{rest.data(), rest.size()};

    // The kernel's command-line copy: 2048 bytes when they can be read, cut at the end.
    char line[2048];
    const char* cmdline = nullptr;
    if (const void* p = map(&mem, boot::boot_cmd_line_address(bp), sizeof line)) {
        std::memcpy(line, p, sizeof line);
        line[sizeof line - 1] = 0;
        cmdline = line;
    }

    std::string text;
    boot::report_facts facts{0x1000000, 0, 0x90000, &bp, cmdline};
    boot::write_report(facts, {map, &mem}, {collect, &text});

    // Whatever the block holds, the report is printable text in lines of its own.
    for (char c : text)
        if (c != '\n' && (c < 0x20 || c > 0x7e)) abort();
    unsigned setup_lines = 0, e820_lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos || text.compare(at, 7, "orvex: ") != 0) abort();
        setup_lines += text.compare(at, 18, "orvex: setup_data ") == 0;
        e820_lines += text.compare(at, 14, "orvex: e820 0x") == 0;
        at = end + 1;
    }
    if (setup_lines > boot::kReportSetupDataLimit || e820_lines > 128) abort();
    return 0;
}
