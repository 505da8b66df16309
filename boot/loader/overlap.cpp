#include "boot/loader/overlap.h"

#include "boot/layout.h"

namespace boot {

namespace {

// The loader's own command-line look-ups read no further than this either.
constexpr uint64_t kLongestCommandLine = 0xffff;

uint64_t command_line_extent(uint64_t address, uint64_t longest, physical_reader read) {
    const uint8_t* line = read(address, longest + 1);
    if (!line) return longest + 1;
    uint64_t n = 0;
    while (n < longest && line[n]) ++n;
    return n + 1;
}

}  // namespace

bool range_meets(uint64_t start, uint64_t size, uint64_t area_start, uint64_t area_end) {
    uint64_t end;
    if (__builtin_add_overflow(start, size, &end)) end = UINT64_MAX;
    return size && start < area_end && end > area_start && area_start < area_end;
}

output_obstacle find_output_obstacle(const boot_params& bp, uint64_t block, uint64_t area_start,
                                     uint64_t area_end, physical_reader read) {
    auto meets = [&](uint64_t start, uint64_t size) {
        return range_meets(start, size, area_start, area_end);
    };
    if (meets(block, BP_SIZE)) return output_obstacle::boot_params;
    if (meets(boot_ramdisk_address(bp), boot_ramdisk_size(bp))) return output_obstacle::initrd;
    if (uint64_t line = boot_cmd_line_address(bp)) {
        uint64_t longest = bp.hdr.cmdline_size;
        if (longest > kLongestCommandLine) longest = kLongestCommandLine;
        if (meets(line, command_line_extent(line, longest, read)))
            return output_obstacle::command_line;
    }
    uint64_t at = bp.hdr.setup_data;
    for (unsigned i = 0; at && i < kSetupDataWalkLimit; ++i) {
        auto* record = reinterpret_cast<const setup_data*>(read(at, sizeof(setup_data)));
        if (meets(at, sizeof(setup_data) + (record ? record->len : 0)))
            return output_obstacle::setup_data;
        if (!record) break;
        at = record->next;
    }
    return output_obstacle::none;
}

}  // namespace boot
