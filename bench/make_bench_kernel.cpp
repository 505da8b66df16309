// Writes the benchmark's kernel: an ELF image of the stand-in kernel's full size with its
// four loadable segments, and its gzip payload as the image build makes it.
#include <cstdio>

#include "tests/host/loader/test_kernel.h"

using namespace boot::testing;

static bool write(const char* path, const bytes& b) {
    FILE* f = std::fopen(path, "wb");
    bool ok = f && std::fwrite(b.data(), 1, b.size(), f) == b.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok) std::perror(path);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s KERNEL.elf PAYLOAD.gz\n", argv[0]);
        return 2;
    }
    std::vector<test_segment> segments;
    for (const auto& s : full_size_kernel_segments())
        if (s.type == 1) segments.push_back(s);
    bytes kernel = make_test_kernel(segments);
    return write(argv[1], kernel) && write(argv[2], gzip(kernel)) ? 0 : 1;
}
