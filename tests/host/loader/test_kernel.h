// Test kernels for the loader: ELF64 images with chosen program headers, and the gzip
// payloads that carry them. Shared by the host tests, the fuzzer's seeds and the bench.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boot::testing {

using bytes = std::vector<uint8_t>;

struct test_segment {
    uint32_t type;    // 1 for PT_LOAD
    uint64_t offset;  // p_offset
    uint64_t paddr;   // p_paddr
    uint64_t filesz;
    uint64_t memsz;
};

// The four loadable segments of the real kernel, plus its note.
std::vector<test_segment> full_size_kernel_segments();

// Three small loadable segments obeying the forward-copy rule, one with a zero-filled tail
// (p_memsz above p_filesz), and a note between them.
std::vector<test_segment> small_kernel();

// An ELF64 image with these program headers (table right after the file header) whose
// file bytes are filled with code-like data, as compressible as a kernel's, from `seed`.
bytes make_test_kernel(const std::vector<test_segment>& segments, uint32_t seed = 1);

// A gzip member as the build makes it (level 9, MTIME 0, XFL 2, OS 3), with FNAME when
// `name` is given.
bytes gzip(const bytes& data, const char* name = nullptr, int level = 9);

// zlib's bare raw inflate of a gzip member without a name into out (sized by the
// caller); returns the bytes written, or -1.
long raw_inflate(const bytes& payload, uint8_t* out, size_t out_size);

}  // namespace boot::testing
