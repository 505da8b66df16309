#include "init/report.h"

#include "boot/string.h"
#include "init/crc32.h"
#include "init/format.h"

namespace boot {

namespace {

// A line is built in pieces and handed on whole; a command line of 2047 bytes fits, with
// every byte of it escaped.
constexpr size_t kLineMax = 4 * 2047 + 64;

struct line_buffer {
    char text[kLineMax];
    size_t used;
};

// The line being built. Lines are built one at a time, and one of this size has no place
// on the kernel's small stack.
line_buffer line;

void put_line(void*, char c) {
    if (line.used < kLineMax - 1) line.text[line.used++] = c;
}

void vappend(const char* fmt, va_list args) { vformat(format_sink{put_line, nullptr}, fmt, args); }

__attribute__((format(printf, 1, 2))) void append(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vappend(fmt, args);
    va_end(args);
}

void start_line() {
    line.used = 0;
    append("orvex: ");
}

void end_line(const report_output& out) {
    line.text[line.used++] = '\n';
    out.write(out.context, line.text, line.used);
}

// Text copied from the block, `length` bytes of it: a byte outside 0x20-0x7e, the
// backslash and the double quote are shown as \xNN, so that nothing in the block can end
// the quoted text or the line, and so start a report line of its own.
void append_block_text(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        auto byte = uint8_t(text[i]);
        if (byte < 0x20 || byte > 0x7e || byte == '\\' || byte == '"')
            append("\\x%02x", byte);
        else
            put_line(nullptr, char(byte));
    }
}

void report_initrd(const boot_params& bp, const report_memory& memory, const report_output& out) {
    uint64_t address = boot_ramdisk_address(bp);
    uint64_t size = boot_ramdisk_size(bp);
    if (size == 0) return;
    const void* bytes = memory.map(memory.context, address, size);
    if (bytes)
        report_line(out, "initrd 0x%016llx %llu crc32 0x%08x", (unsigned long long)address,
                    (unsigned long long)size, crc32(0, bytes, size));
    else
        report_line(out, "initrd 0x%016llx %llu crc32 unreachable", (unsigned long long)address,
                    (unsigned long long)size);
}

void report_screen(const boot_params& bp, const report_output& out) {
    const screen_info& si = bp.screen_info;
    report_line(out, "screen mode %u cols %u lines %u isvga 0x%02x x %u y %u points %u",
                si.orig_video_mode, si.orig_video_cols, si.orig_video_lines, si.orig_video_isVGA,
                si.orig_x, si.orig_y, si.orig_video_points);
    if (si.orig_video_isVGA == 0x70)
        report_line(out, "lfb %ux%u depth %u base 0x%08x size 0x%x stride %u", si.lfb_width,
                    si.lfb_height, si.lfb_depth, si.lfb_base, si.lfb_size, si.lfb_linelength);
}

void report_efi(const boot_params& bp, const report_output& out) {
    const efi_boot_info& e = bp.efi_info;
    if (memcmp(e.efi_loader_signature, "EL64", 4) && memcmp(e.efi_loader_signature, "EL32", 4))
        return;
    uint64_t systab = e.efi_systab | (uint64_t(e.efi_systab_hi) << 32);
    uint64_t memmap = e.efi_memmap | (uint64_t(e.efi_memmap_hi) << 32);
    start_line();
    append("efi ");
    append_block_text(e.efi_loader_signature, sizeof e.efi_loader_signature);
    append(" systab 0x%016llx memmap 0x%016llx size %u desc %u", (unsigned long long)systab,
           (unsigned long long)memmap, e.efi_memmap_size, e.efi_memdesc_size);
    end_line(out);
}

void report_setup_data(const boot_params& bp, const report_memory& memory,
                       const report_output& out) {
    uint64_t next = bp.hdr.setup_data;
    for (unsigned n = 0; next && n < kReportSetupDataLimit; ++n) {
        const void* p = memory.map(memory.context, next, sizeof(setup_data));
        if (!p) return;  // nothing to read there: the chain ends for us
        setup_data record;
        memcpy(&record, p, sizeof(record));
        report_line(out, "setup_data %u %u", record.type, record.len);
        next = record.next;
    }
}

}  // namespace

void report_line(const report_output& out, const char* fmt, ...) {
    start_line();
    va_list args;
    va_start(args, fmt);
    vappend(fmt, args);
    va_end(args);
    end_line(out);
}

void write_report(const report_facts& facts, const report_memory& memory,
                  const report_output& out) {
    const boot_params& bp = *facts.params;
    report_line(out, "report");
    report_line(out, "entry 0x%016llx", (unsigned long long)facts.entry);
    report_line(out, "segments crc32 0x%08x", facts.segments_crc);
    report_line(out, "boot_params 0x%016llx version 0x%04x loadflags 0x%02x loader 0x%02x",
                (unsigned long long)facts.boot_params_address, bp.hdr.version, bp.hdr.loadflags,
                bp.hdr.type_of_loader);
    if (facts.cmdline) {
        start_line();
        append("cmdline \"");
        append_block_text(facts.cmdline, strlen(facts.cmdline));
        append("\"");
        end_line(out);
    } else {
        report_line(out, "cmdline (none)");
    }

    // The table has 128 slots; a larger count (which no part of the boot image writes)
    // is shown as it is, but only the slots that exist are read.
    unsigned entries = bp.e820_entries;
    report_line(out, "e820 %u", entries);
    constexpr unsigned slots = sizeof(bp.e820_map) / sizeof(bp.e820_map[0]);
    for (unsigned i = 0; i < entries && i < slots; ++i) {
        const e820_entry& e = bp.e820_map[i];
        report_line(out, "e820 0x%016llx 0x%016llx %u", (unsigned long long)e.addr,
                    (unsigned long long)e.size, e.type);
    }
    report_line(out, "mem alt_mem_k %u ext_mem_k %u kbd 0x%02x", bp.alt_mem_k,
                bp.screen_info.ext_mem_k, bp.kbd_status);
    report_initrd(bp, memory, out);
    report_screen(bp, out);
    report_efi(bp, out);
    report_setup_data(bp, memory, out);
}

}  // namespace boot
