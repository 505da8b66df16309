#include "boot/tools/payload_facts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "boot/layout.h"
#include "boot/tools/elf_file.h"
#include "boot/tools/forward_copy.h"

namespace boot::tools {
namespace {

constexpr uint64_t kStep = 4096;  // output per inflate call: the lead's resolution
// Covers a different inflate build's read-ahead and bit buffer; generous but cheap,
// since it costs memory at boot and nothing in the file.
constexpr uint64_t kMargin = 0x4000;

std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// Header bytes the loader skips (it understands FNAME and nothing else).
size_t gzip_header_size(std::span<const uint8_t> gz) {
    if (gz.size() < 18 || gz[0] != 0x1f || gz[1] != 0x8b || gz[2] != 8)
        throw image_error("payload: not a gzip member with deflate data");
    uint8_t flags = gz[3];
    if (flags & ~0x08)
        throw image_error("payload: gzip flags " + hex(flags) +
                          " carry fields the loader would inflate as data");
    size_t n = 10;
    if (flags & 0x08) {
        while (n < gz.size() && gz[n] != 0) ++n;
        if (n == gz.size()) throw image_error("payload: gzip file name runs to the end");
        ++n;
    }
    return n;
}

void check_kernel(std::span<const uint8_t> image, payload_facts& facts) {
    auto segments = read_program_headers(image, "the kernel in the payload");
    std::vector<elf_segment> loads;
    for (const auto& s : segments)
        if (s.type == kPtLoad) loads.push_back(s);
    if (loads.empty()) throw image_error("payload: the kernel has no loadable segment");
    if (loads[0].paddr != KERNEL_LINK_ADDRESS)
        throw image_error("payload: the kernel's first loadable segment is linked at " +
                          hex(loads[0].paddr) + ", not at " + hex(KERNEL_LINK_ADDRESS));
    uint64_t end = 0;
    for (size_t i = 0; i < loads.size(); ++i) {
        const auto& s = loads[i];
        if (s.memsz < s.filesz)
            throw image_error("payload: kernel segment " + std::to_string(i) + " is malformed");
        if (s.offset > image.size() || image.size() - s.offset < s.filesz)
            throw image_error("payload: kernel segment " + std::to_string(i) +
                              " lies outside the kernel image");
    }
    // The loader places segments in order with a forward copy inside the output area.
    if (std::string fault = forward_copy_fault(segments, KERNEL_LINK_ADDRESS); !fault.empty())
        throw image_error("payload: kernel " + fault);
    for (const auto& s : loads) end = std::max(end, s.paddr - KERNEL_LINK_ADDRESS + s.memsz);
    facts.kernel_extent = end;
}

}  // namespace

payload_facts inspect_payload(std::span<const uint8_t> gz) {
    payload_facts facts;
    facts.compressed_size = gz.size();
    size_t header = gzip_header_size(gz);

    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw image_error("payload: inflateInit2 failed");
    zs.next_in = const_cast<Bytef*>(gz.data() + header);
    zs.avail_in = static_cast<uInt>(gz.size() - header);
    std::vector<uint8_t> out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        uint64_t read_before = header + zs.total_in;
        out.resize(zs.total_out + kStep);
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = kStep;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended early
        if (zs.total_out > read_before)
            facts.worst_lead = std::max<uint64_t>(facts.worst_lead, zs.total_out - read_before);
    }
    uint64_t consumed = header + zs.total_in;
    facts.inflated_size = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw image_error(rc == Z_BUF_ERROR ? "payload: the deflate data is cut short"
                                            : "payload: the deflate data is damaged");
    if (gz.size() - consumed != 8)
        throw image_error("payload: " + std::to_string(gz.size() - consumed) +
                          " bytes follow the deflate data instead of the 8-byte trailer");
    uint32_t isize;
    std::memcpy(&isize, gz.data() + gz.size() - 4, 4);
    if (isize != uint32_t(facts.inflated_size))
        throw image_error("payload: the gzip trailer's size does not match the data");
    out.resize(facts.inflated_size);
    check_kernel(out, facts);
    return facts;
}

uint64_t minimum_copy_offset(const payload_facts& f) {
    // Written byte j lands at O + j; unread payload byte i lies at D + payload_offset + i.
    uint64_t lead =
        std::max(f.worst_lead,
                 f.inflated_size > f.compressed_size ? f.inflated_size - f.compressed_size : 0);
    return lead > LOADER_PAYLOAD_OFFSET ? lead - LOADER_PAYLOAD_OFFSET : 0;
}

uint64_t choose_copy_offset(const payload_facts& f) {
    return align_up(minimum_copy_offset(f) + kMargin, 4096);
}

}  // namespace boot::tools
