// libFuzzer target: decompress_kernel on arbitrary payloads, in memory laid out as the
// head leaves it (output area, then the payload in the loader's copy, then the heap).
//
// The first byte picks what the rest is: 0, the gzip payload itself; 1, the inflated
// image, which is compressed here first, so that arbitrary ELF headers reach placement.
#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/layout.h"
#include "boot/loader/loader.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/fake_loader_hw.h"

namespace {

constexpr uint64_t kOutput = 0x40000000;  // low, so that the heap passes the 2^46 check
constexpr uint64_t kCopyOffset = 0x100000;
constexpr uint64_t kMaxPayload = 0x100000;
constexpr uint64_t kArena = kCopyOffset + LOADER_PAYLOAD_OFFSET + kMaxPayload + 0x10000;

uint8_t* arena() {
    static void* p = [] {
        void* m = mmap(reinterpret_cast<void*>(kOutput), kArena, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (m != reinterpret_cast<void*>(kOutput)) {
            std::perror("mmap");
            std::abort();
        }
        return m;
    }();
    return static_cast<uint8_t*>(p);
}

std::vector<uint8_t> gzip(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 2, 3};
    uLongf room = compressBound(uLong(size)) + 64;
    out.resize(10 + room);
    z_stream s{};
    deflateInit2(&s, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    s.next_in = const_cast<uint8_t*>(data);
    s.avail_in = uInt(size);
    s.next_out = out.data() + 10;
    s.avail_out = uInt(room);
    deflate(&s, Z_FINISH);
    out.resize(10 + s.total_out);
    deflateEnd(&s);
    out.insert(out.end(), 8, 0);  // the trailer is never read
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> payload(data + 1, data + size);
    if (data[0] & 1) payload = gzip(data + 1, size - 1);
    if (payload.size() > kMaxPayload) return 0;

    uint8_t* mem = arena();
    uint64_t input = kOutput + kCopyOffset + LOADER_PAYLOAD_OFFSET;
    uint64_t heap = (input + payload.size() + 0xfff) & ~uint64_t(0xfff);
    if (!payload.empty()) std::memcpy(mem + (input - kOutput), payload.data(), payload.size());

    boot::testing::clear_loader_data();  // a fresh loader each time
    boot::testing::fake_ports().reset();
    static boot::boot_params block;
    std::memset(&block, 0, sizeof block);

    try {
        uint64_t entry = decompress_kernel(reinterpret_cast<uint64_t>(&block), heap, input,
                                           payload.size(), kOutput);
        if (entry != kOutput || boot::heap_live_count != 0) std::abort();
    } catch (const boot::testing::Halted&) {
    }
    return 0;
}
