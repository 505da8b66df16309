// What the build learns from the gzip payload by inflating it the way the loader does:
// its sizes, how far the written bytes run ahead of the read ones, and the kernel's
// loadable segments.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace boot::tools {

struct payload_facts {
    uint64_t compressed_size = 0;  // C, the whole gzip member
    uint64_t inflated_size = 0;    // U
    // Largest (bytes written so far) - (payload bytes read so far) while inflating,
    // counting the gzip header as read.
    uint64_t worst_lead = 0;
    uint64_t kernel_extent = 0;  // first loadable segment to the end of the last
};

// Refuses a kernel image that the loader would not place as linked: anything but an
// x86-64 ELF executable whose entry and first loadable segment lie at the link address and
// whose program headers pass the loader's own placement rule (which also bounds their
// number by the loader's heap and the kernel's memory by init_size). Returns the kernel's
// extent from the link address, zero-filled tails included. what names the kernel in
// messages.
uint64_t check_kernel(std::span<const uint8_t> image, const std::string& what);

// Inflates the payload in small output steps; refuses a payload that is not one gzip
// member the loader can read, whose trailer's CRC-32 or size is not the data's, or whose
// kernel the loader cannot place. what names the payload in messages.
payload_facts inspect_payload(std::span<const uint8_t> gzip, const std::string& what);

// The smallest distance from the output address to the loader's copy at which the
// inflated bytes never reach payload bytes not yet read, nor the loader behind them.
uint64_t minimum_copy_offset(const payload_facts& facts);

// minimum_copy_offset plus a margin for the inflate implementation's read-ahead, as a
// multiple of 4096: the value the loader is linked with.
uint64_t choose_copy_offset(const payload_facts& facts);

}  // namespace boot::tools
