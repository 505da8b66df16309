/*
 * Measures how far inflated output runs ahead of the compressed input, then turns that lead into
 * the distance the loader is linked with. inspect_payload strips the gzip header, inflates in
 * 4096-byte steps while tracking the lead, checks the trailer and passes the inflated bytes to
 * check_kernel. That function applies the loader's own placement rule, and placement_message puts
 * a refusal into words. minimum_copy_offset and choose_copy_offset work only on the facts gathered
 * there, so inspection comes first. Every refusal is thrown as an image_error that begins with the
 * caller's name for the input.
 */
#include "boot/tools/payload_facts.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "boot/layout.h"
#include "boot/loader/placement.h"
#include "boot/tools/elf_file.h"

namespace boot::tools {
namespace {

constexpr uint64_t kStep = 4096;  // output per inflate call: the lead's resolution
// Covers a different inflate build's read-ahead and bit buffer; generous but cheap,
// since it costs memory at boot and nothing in the file.
constexpr uint64_t kMargin = 0x4000;

// Header bytes the loader skips (it understands FNAME and nothing else).
size_t gzip_header_size(std::span<const uint8_t> gz, const std::string& what) {
    // 18 bytes are the fixed 10-byte header plus the 8-byte trailer, so the fixed fields can be
    // read below without further length checks.
    if (gz.size() < 18 || gz[0] != 0x1f || gz[1] != 0x8b || gz[2] != 8)
        throw image_error(what + ": not a gzip member with deflate data");
    uint8_t flags = gz[3];
    // Bit 3 is FNAME; any other bit set is refused. Flags 0x18, for example, leave 0x10 after the
    // mask.
    if (flags & ~0x08)
        throw image_error(what + ": gzip flags " + hex(flags) +
                          " carry fields the loader would inflate as data");
    // A stored name follows the fixed 10 bytes and ends in a NUL that counts as header: a
    // four-letter name gives 10 + 4 + 1 = 15.
    size_t n = 10;
    if (flags & 0x08) {
        while (n < gz.size() && gz[n] != 0) ++n;
        if (n == gz.size()) throw image_error(what + ": gzip file name runs to the end");
        ++n;
    }
    return n;
}

// What the loader's placement rule found wrong, said with the segments it concerns.
std::string placement_message(const placement_verdict& v, const std::vector<elf64_phdr>& table) {
    const elf64_phdr& s = table[v.segment];
    const std::string segment = "segment " + std::to_string(v.segment);
    auto memory = [](const elf64_phdr& p) {
        return hex(p.p_paddr) + "-" + hex(p.p_paddr + p.p_memsz);
    };
    switch (v.fault) {
        case placement_fault::none:
            break;
        case placement_fault::too_many_headers:
            return std::to_string(table.size()) + " program headers (" +
                   hex(table.size() * sizeof(elf64_phdr)) +
                   " bytes); the loader's heap holds a table of at most " +
                   std::to_string(kMostProgramHeaders) + " (" +
                   hex(kMostProgramHeaders * sizeof(elf64_phdr)) + " bytes)";
        case placement_fault::beyond_init_size:
            return segment + "'s memory ends at " + hex(s.p_paddr + s.p_memsz) +
                   ", more than the " + hex(kLargestKernelExtent) + " bytes past " +
                   hex(KERNEL_LINK_ADDRESS) + " that a 32-bit init_size covers";
        case placement_fault::outside_image:
            return segment + " lies outside the kernel image";
        case placement_fault::below_link_address:
            return segment + " is linked at " + hex(s.p_paddr) + ", below " +
                   hex(KERNEL_LINK_ADDRESS);
        case placement_fault::bad_memory_range:
            return segment + "'s " + hex(s.p_memsz) + " bytes of memory at " + hex(s.p_paddr) +
                   " do not hold its " + hex(s.p_filesz) + " file bytes";
        // The target is printed relative to the link address, which puts it on the same scale as
        // the file offset beside it.
        case placement_fault::copied_upwards:
            return segment + " is copied upwards, from " + hex(s.p_offset) + " to " +
                   hex(s.p_paddr - KERNEL_LINK_ADDRESS);
        case placement_fault::overwrites_source:
            return segment + " overwrites the source of segment " + std::to_string(v.other);
        case placement_fault::overlaps:
            return "segments " + std::to_string(v.segment) + " and " + std::to_string(v.other) +
                   " overlap in memory (" + memory(s) + " and " + memory(table[v.other]) + ")";
    }
    return {};
}

}  // namespace

uint64_t check_kernel(std::span<const uint8_t> image, const std::string& what) {
    const elf_file elf(image, what);
    if (!elf.is_64bit())
        throw image_error(what + ": a 32-bit ELF file; the loader places an x86-64 (ELF64) kernel");
    // Type 2 is ET_EXEC, so a position-independent image (ET_DYN, 3) is refused too.
    if (elf.object_type() != 2) throw image_error(what + ": not an executable");
    const auto& table = elf.segments();
    // The loader skips what takes no part; the link address is the first segment's that does.
    const auto first = std::find_if(table.begin(), table.end(), takes_part);
    if (first == table.end()) throw image_error(what + ": no loadable segment with bytes");
    // It is the physical address that counts here, not p_vaddr. The test for an empty result has
    // to come first, because first is dereferenced.
    if (first->p_paddr != KERNEL_LINK_ADDRESS)
        throw image_error(what + ": the first loadable segment is linked at " +
                          hex(first->p_paddr) + ", not at " + hex(KERNEL_LINK_ADDRESS));
    if (elf.entry() != KERNEL_LINK_ADDRESS)
        throw image_error(what + ": the entry point is " + hex(elf.entry()) + ", not " +
                          hex(KERNEL_LINK_ADDRESS));
    // The loader's own rule, as it runs at boot.
    const placement_verdict v = check_placement(table.data(), uint16_t(table.size()), image.size());
    if (v.fault != placement_fault::none)
        throw image_error(what + ": " + placement_message(v, table));
    return v.extent;
}

payload_facts inspect_payload(std::span<const uint8_t> gz, const std::string& what) {
    payload_facts facts;
    facts.compressed_size = gz.size();
    size_t header = gzip_header_size(gz, what);

    z_stream zs{};
    // Negative window bits select raw deflate: zlib then looks at neither header nor trailer,
    // which is why both are checked by hand in this file.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw image_error(what + ": inflateInit2 failed");
    zs.next_in = const_cast<Bytef*>(gz.data() + header);
    // The trailer is handed over with the data. Inflate stops at the end of the deflate stream,
    // and what it leaves unread is counted below.
    zs.avail_in = static_cast<uInt>(gz.size() - header);
    std::vector<uint8_t> out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        // Input is counted before the call and output after it, so the lead is never understated:
        // within a step, output may be written before that step's input is read. With 1000 bytes
        // read before a step that brings the output to 4096, the lead is 3096.
        uint64_t read_before = header + zs.total_in;
        out.resize(zs.total_out + kStep);
        // The resize may have moved the buffer, so the output pointer is set afresh for each step.
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = kStep;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended early
        // Both counts are unsigned; without this test, output that is behind the input would wrap
        // to a huge lead.
        if (zs.total_out > read_before)
            facts.worst_lead = std::max<uint64_t>(facts.worst_lead, zs.total_out - read_before);
    }
    // The totals are taken and the stream released before any of the checks below can throw.
    uint64_t consumed = header + zs.total_in;
    facts.inflated_size = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw image_error(what + (rc == Z_BUF_ERROR ? ": the deflate data is cut short"
                                                    : ": the deflate data is damaged"));
    // More than 8 bytes left means something follows the member, such as a second one; fewer means
    // the trailer is cut. A 1000-byte payload with a 10-byte header and 982 bytes of deflate data
    // leaves exactly 8.
    if (gz.size() - consumed != 8)
        throw image_error(what + ": " + std::to_string(gz.size() - consumed) +
                          " bytes follow the deflate data instead of the 8-byte trailer");
    // Cuts off the unused part of the last step, which the CRC must not cover: 10000 bytes of
    // output end in a buffer of 12288.
    out.resize(facts.inflated_size);
    uint32_t trailer[2];  // CRC-32, then the size modulo 2^32
    // Copied rather than read through a cast pointer, since the trailer can start at any
    // alignment.
    std::memcpy(trailer, gz.data() + gz.size() - 8, 8);
    const uint32_t crc = crc32_of(out);
    if (trailer[0] != crc)
        throw image_error(what + ": the gzip trailer's CRC-32 " + hex(trailer[0]) +
                          " is not the inflated data's " + hex(crc));
    // The trailer holds the size modulo 2^32, so the inflated size is narrowed the same way before
    // comparing.
    if (trailer[1] != uint32_t(facts.inflated_size))
        throw image_error(what + ": the gzip trailer's size " + hex(trailer[1]) +
                          " is not the inflated data's " + hex(facts.inflated_size));
    facts.kernel_extent = check_kernel(out, what + ": kernel");
    return facts;
}

// With the copy at D = O + k, written bytes stay below unread ones as long as written <= k +
// payload offset + read, so k must be at least the lead minus the payload offset. A lead of 5000
// and an offset of 1000 would need 4000. The size difference covers the finished state, where all
// U bytes must end before the payload's end and the loader code behind it. Both subtractions are
// guarded, so a small lead yields 0 instead of wrapping.
uint64_t minimum_copy_offset(const payload_facts& f) {
    // Written byte j lands at O + j; unread payload byte i lies at D + payload_offset + i.
    uint64_t lead =
        std::max(f.worst_lead,
                 f.inflated_size > f.compressed_size ? f.inflated_size - f.compressed_size : 0);
    return lead > LOADER_PAYLOAD_OFFSET ? lead - LOADER_PAYLOAD_OFFSET : 0;
}

// The margin is added before rounding, so rounding can only enlarge it: a minimum of 5000 becomes
// 21384 and then 24576, and a minimum of 0 gives 16384.
uint64_t choose_copy_offset(const payload_facts& f) {
    return align_up(minimum_copy_offset(f) + kMargin, 4096);
}

}  // namespace boot::tools
