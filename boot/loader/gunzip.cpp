// The gzip step: the payload's header is checked here, its deflate data is inflated by
// zlib straight into the output area, and the trailer is never looked at.
//
// zlib is the distribution's static library. Two of its habits shape this file:
// - it is compiled for the ordinary x86-64 ABI, with SSE and the stack protector, so the
//   processor must allow SSE and %fs:0x28 must hold a canary before its first call;
// - inflate() allocates a 32 KiB sliding window at the end of any call that stops before
//   the stream has ended, and of every call made without Z_FINISH. The loader heap cannot
//   hold one. All of the payload and an output area as large as the memory allows are
//   handed over at once, with Z_FINISH: the single call either reaches the end of the
//   deflate data, reading back-references from the output itself and keeping no window,
//   or it stops for good because the payload ran out or the data is damaged.
#define Z_SOLO  // zlib's interface without its file and C-library parts
#include <zlib.h>

#include "boot/io.h"
#include "boot/loader/hw.h"
#include "boot/loader/loader.h"
#include "boot/string.h"

namespace boot {

namespace {

constexpr uint8_t GZIP_ID1 = 0x1f;
constexpr uint8_t GZIP_ID2 = 0x8b;
constexpr uint8_t GZIP_CM_DEFLATE = 8;
constexpr uint8_t GZIP_FNAME = 0x08;
constexpr uint64_t kGzipHeaderBytes = 10;
constexpr int kRawDeflate32KWindow = -15;  // no zlib or gzip wrapper around the data
constexpr uint64_t kRefillChunk = 0x4000;

// The inflate state of the zlib build in use (1.2.13). It is taken from the heap right
// after the stream record, before the header is checked, and handed to zlib when
// inflateInit2 asks for its state.
constexpr uint64_t kInflateStateBytes = 7160;

struct inflate_workspace {
    void* state;
    bool handed_out;
};

voidpf workspace_alloc(voidpf opaque, uInt items, uInt size) {
    auto* ws = static_cast<inflate_workspace*>(opaque);
    uint64_t bytes = uint64_t(items) * size;
    if (!ws->handed_out && bytes <= kInflateStateBytes) {
        ws->handed_out = true;
        return ws->state;
    }
    // Anything else (a larger state of another zlib build, or the window that a stopped
    // call asks for) comes from the heap, where 32 KiB never fit.
    return heap_alloc(bytes);
}

void workspace_free(voidpf opaque, voidpf p) {
    // The state block goes back with the stream record, in gunzip itself.
    if (p != static_cast<inflate_workspace*>(opaque)->state) heap_free(p);
}

uInt clamp_to_uint(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : uInt(n); }

// The word that zlib's stack protector reads at %fs:0x28. Its low byte is zero, so a
// string overrun cannot reproduce it.
constexpr uint64_t kStackCanary = 0x5d3c9a71e8b24600;
alignas(64) uint64_t zlib_fs_area[6];

void prepare_cpu_for_zlib() {
    loader_hw::write_cr0((loader_hw::read_cr0() & ~(loader_hw::CR0_EM | loader_hw::CR0_TS)) |
                         loader_hw::CR0_MP);
    loader_hw::write_cr4(loader_hw::read_cr4() | loader_hw::CR4_OSFXSR | loader_hw::CR4_OSXMMEXCPT);
    zlib_fs_area[0x28 / 8] = kStackCanary;
    loader_hw::write_msr(loader_hw::MSR_FS_BASE, reinterpret_cast<uint64_t>(zlib_fs_area));
}

}  // namespace

int64_t gunzip_no_fill(void*, uint64_t) { return -1; }

uint64_t gunzip(uint64_t input, uint64_t input_len, uint64_t output, uint64_t output_limit) {
    auto* stream = static_cast<z_stream*>(heap_alloc(sizeof(z_stream)));
    if (!stream) loader_error("Out of memory while allocating z_stream");
    inflate_workspace ws{heap_alloc(kInflateStateBytes), false};
    if (!ws.state) loader_error("Out of memory while allocating workspace");

    auto* in = reinterpret_cast<uint8_t*>(input);
    if (input_len < kGzipHeaderBytes || in[0] != GZIP_ID1 || in[1] != GZIP_ID2 ||
        in[2] != GZIP_CM_DEFLATE)
        loader_error("Not a gzip file");
    uint64_t pos = kGzipHeaderBytes;
    if (in[3] & GZIP_FNAME) {
        do {
            if (pos == input_len) loader_error("header error");
        } while (in[pos++] != 0);
    }

    memset(stream, 0, sizeof(z_stream));
    // zlib counts in 32 bits; a boot payload and the kernel it inflates to stay far below.
    stream->next_in = in + pos;
    stream->avail_in = clamp_to_uint(input_len - pos);
    stream->next_out = reinterpret_cast<uint8_t*>(output);
    stream->avail_out = clamp_to_uint(output_limit - output);
    stream->zalloc = workspace_alloc;
    stream->zfree = workspace_free;
    stream->opaque = &ws;

    prepare_cpu_for_zlib();
    if (inflateInit2(stream, kRawDeflate32KWindow) != Z_OK)
        loader_error("Out of memory while allocating workspace");
    for (;;) {
        if (stream->avail_in == 0 && gunzip_no_fill(in, kRefillChunk) < 0)
            loader_error("read error");
        int rc = inflate(stream, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        // Short of the end with all input taken, zlib reports that it needs more
        // (Z_BUF_ERROR) or that it could not get the window to wait for it in
        // (Z_MEM_ERROR): the payload ended inside the deflate data.
        if (stream->avail_in != 0 || (rc != Z_BUF_ERROR && rc != Z_MEM_ERROR))
            loader_error("uncompression error");
    }
    uint64_t inflated = stream->total_out;
    inflateEnd(stream);
    heap_free(ws.state);
    heap_free(stream);
    return inflated;
}

}  // namespace boot

#if !defined(ORVEX_HOST)
// zlib's default allocator and stack-protector failure, which the loader has no C
// library for. Every stream brings its own allocator, so the default refuses.
extern "C" {
voidpf zcalloc(voidpf, unsigned, unsigned) { return Z_NULL; }
void zcfree(voidpf, voidpf) {}
BOOT_NORETURN void __stack_chk_fail() { boot::io::halt_forever(); }
}
#endif
