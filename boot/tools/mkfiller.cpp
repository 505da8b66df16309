// mkfiller KIND SIZE OUT: deterministic filler for the full-size kernel's segments.
//
// The bytes are made to compress as a kernel's do (about a third of their size under
// deflate level 9), not as zeros would: code is a stream of instruction-like snippets
// from a skewed vocabulary with fresh displacements in between, read-only data a mix of
// text and tables, data mostly pointers and small counters.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "boot/tools/support.h"

namespace {

// splitmix64: small, fast and the same everywhere.
struct rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return unsigned(next() % n); }
    // Skewed towards small values, as the use of instructions and words is.
    unsigned skewed(unsigned n) {
        double u = double(next() >> 11) / double(1ull << 53);
        return unsigned(u * u * u * n) % n;
    }
};

struct params {
    unsigned vocabulary;  // number of snippets
    unsigned min_len, max_len;
    unsigned fresh_percent;  // chance of fresh random bytes after a snippet
    unsigned fresh_max;
};

// Snippet bytes come from the alphabet (all 256 values when it is empty).
std::vector<uint8_t> generate(rng& r, const params& p, std::string_view alphabet, size_t size) {
    size_t alen = alphabet.size();
    std::vector<std::vector<uint8_t>> vocab(p.vocabulary);
    for (auto& v : vocab) {
        v.resize(p.min_len + r.below(p.max_len - p.min_len + 1));
        for (auto& b : v)
            b = alen ? uint8_t(alphabet[r.skewed(unsigned(alen))]) : uint8_t(r.next());
    }
    std::vector<uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const auto& v = vocab[r.skewed(p.vocabulary)];
        out.insert(out.end(), v.begin(), v.end());
        if (r.below(100) < p.fresh_percent)
            for (unsigned n = 1 + r.below(p.fresh_max); n; --n) out.push_back(uint8_t(r.next()));
    }
    out.resize(size);
    return out;
}

using namespace std::string_view_literals;

// Bytes that dominate x86-64 code: REX prefixes, moves, calls, jumps, ModRM forms, zeros.
constexpr std::string_view kCodeBytes =
    "\x48\x89\x8b\x00\xff\xe8\x0f\x85\x84\x74\x75\xc3\x41\x4c\x83\xc7\x44\x24\x31\xc0"
    "\x45\x85\xd2\x01\x08\x10\xe9\xeb\x66\x90\x5d\x55\x53\x5b\xb8\x8d\x39\x3b\x0a"sv;
// Pointers into the kernel, counters and flags.
constexpr std::string_view kPointerBytes = "\x00\xff\x81\x01\x02\x10\x20\x40\x80\x08\x04"sv;
constexpr std::string_view kText = "etaoinshrdlucmfwypvbgkqjxz_ETAOINSHRDLU%:=.,/-0123456789 \n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s text|rodata|data|init SIZE OUT\n", argv[0]);
        return 2;
    }
    std::string kind = argv[1];
    size_t size = std::strtoull(argv[2], nullptr, 0);
    uint64_t seed = 0xcbf29ce484222325ull;  // FNV-1a of the kind: one stream per segment
    for (char c : kind) seed = (seed ^ uint8_t(c)) * 0x100000001b3ull;
    rng r{seed};
    std::vector<uint8_t> bytes;
    if (kind == "text" || kind == "init") {
        bytes = generate(r, {2048, 4, 16, 12, 4}, kCodeBytes, size);
    } else if (kind == "rodata") {
        bytes = generate(r, {2048, 4, 16, 8, 2}, kText, size);
    } else if (kind == "data") {
        bytes = generate(r, {2048, 8, 16, 20, 4}, kPointerBytes, size);
    } else {
        std::fprintf(stderr, "mkfiller: unknown kind %s\n", argv[1]);
        return 2;
    }
    try {
        boot::tools::write_file(argv[3], bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkfiller: %s\n", e.what());
        return 1;
    }
    return 0;
}
