// The rule by which the loader can place a kernel's segments: in program-header order,
// with a forward copy inside the one output area. Shared by every tool that checks a
// kernel, whatever record type its ELF reader gives a segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boot::tools {

// Empty when the forward copy places every PT_LOAD intact: each destination
// (paddr - link_address) at or below its source (offset) and clear of the source of
// every later PT_LOAD. Otherwise says which segment breaks the rule.
template <typename Segment>
std::string forward_copy_fault(const std::vector<Segment>& segs, uint64_t link_address) {
    constexpr uint32_t kLoad = 1;
    for (size_t i = 0; i < segs.size(); ++i) {
        const Segment& s = segs[i];
        if (s.type != kLoad) continue;
        if (s.paddr < link_address)
            return "segment " + std::to_string(i) + " lies below the link address";
        uint64_t dest = s.paddr - link_address;
        if (dest > s.offset) return "segment " + std::to_string(i) + " is copied upwards";
        for (size_t j = i + 1; j < segs.size(); ++j) {
            const Segment& later = segs[j];
            if (later.type != kLoad || later.filesz == 0 || s.filesz == 0) continue;
            if (dest < later.offset + later.filesz && later.offset < dest + s.filesz)
                return "segment " + std::to_string(i) + " overwrites the source of segment " +
                       std::to_string(j);
        }
    }
    return {};
}

}  // namespace boot::tools
