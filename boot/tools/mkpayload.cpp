// mkpayload KERNEL.elf PAYLOAD.gz: the kernel's gzip payload. One member, deflate at
// level 9, no name and MTIME 0, so the header is always 1f 8b 08 00 00 00 00 00 02 03
// and the same kernel gives the same bytes.
#include <zlib.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "boot/tools/payload_facts.h"
#include "boot/tools/support.h"

namespace {

using boot::tools::image_error;

std::vector<uint8_t> gzip(const std::vector<uint8_t>& in, const std::string& name) {
    std::vector<uint8_t> out = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0,
                                0x02,   // XFL: the slowest, best compression
                                0x03};  // the operating-system field of the fixed header
    z_stream z{};
    // Raw deflate: the header and trailer are ours, whatever zlib's build would write.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw image_error("cannot compress " + name + ": deflateInit2 failed");
    size_t head = out.size();
    out.resize(head + deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());  // below 4 GiB: read_file refuses more
    z.next_out = out.data() + head;
    z.avail_out = uInt(out.size() - head);
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw image_error("cannot compress " + name + ": deflate did not finish (" +
                          std::to_string(rc) + ")");
    out.resize(head + z.total_out);

    uint32_t crc = boot::tools::crc32_of(in);
    uint32_t isize = uint32_t(in.size());
    for (uint32_t v : {crc, isize})
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s KERNEL.elf PAYLOAD.gz\n", argv[0]);
        return 2;
    }
    try {
        auto kernel = boot::tools::read_file(argv[1]);
        // Only a kernel that the loader can place, checked as the image step checks it.
        boot::tools::check_kernel(kernel, argv[1]);
        auto payload = gzip(kernel, argv[1]);
        boot::tools::write_file(argv[2], payload.data(), payload.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkpayload: %s\n", e.what());
        return 1;
    }
    return 0;
}
