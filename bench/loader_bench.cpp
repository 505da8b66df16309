// What the image runs, side by side with what it is measured against, in one process:
// - the loader's whole decompress-and-place (built as the image builds it, see
//   CMakeLists.txt) against zlib's bare raw inflate of the same payload into memory;
// - its placement step alone against one memcpy of the kernel's loadable bytes.
// Each iteration is a pair of runs from the same starting state, in alternating order so
// that neither side always comes first; the median of the pairs' ratios is printed as
// "ratio NAME VALUE".
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "boot/layout.h"
#include "boot/loader/elf.h"
#include "boot/loader/loader.h"
#include "boot/tools/elf_file.h"
#include "boot/tools/support.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/fake_loader_hw.h"

namespace {

constexpr int kDecompressPairs = 31;
constexpr int kPlacePairs = 101;
constexpr uint64_t kGzipHeaderBytes = 10;  // the build's payloads carry no name

std::vector<uint8_t> g_payload;
uint64_t g_image_size;  // ISIZE from the trailer

// Memory as the head leaves it, low enough for the heap check: the output area, the
// loader's copy with the payload, the heap behind it.
constexpr uint64_t kOutput = 0x40000000;
uint64_t g_input, g_heap;

// Memory at a fixed address (0: anywhere), every page present before anything is timed.
uint8_t* map_populated(uint64_t address, uint64_t size) {
    int fixed = address ? MAP_FIXED_NOREPLACE : 0;
    void* p = mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE | fixed, -1, 0);
    if (p == MAP_FAILED || (address && p != reinterpret_cast<void*>(address))) {
        std::perror("mmap");
        std::exit(1);
    }
    return static_cast<uint8_t*>(p);
}

void map_loader_memory() {
    uint64_t grows = g_image_size > g_payload.size() ? g_image_size - g_payload.size() : 0;
    uint64_t copy_offset = (grows + 0x20000 + 0xfff) & ~uint64_t(0xfff);
    g_input = kOutput + copy_offset + LOADER_PAYLOAD_OFFSET;
    g_heap = (g_input + g_payload.size() + 0xfff) & ~uint64_t(0xfff);
    map_populated(kOutput, g_heap + LOADER_HEAP_SIZE - kOutput);
}

uint8_t* at(uint64_t address) { return reinterpret_cast<uint8_t*>(address); }

// The inflated kernel as zlib gives it, and what its loadable segments carry.
uint8_t* g_inflated;
uint64_t g_loadable_bytes, g_first_offset;

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename F>
double timed(F&& run) {
    double start = cpu_seconds();
    run();
    benchmark::ClobberMemory();
    return cpu_seconds() - start;
}

// Inflating in place overwrites the payload: each run starts from a fresh copy.
void restore_payload() { std::memcpy(at(g_input), g_payload.data(), g_payload.size()); }

// The loader's start: its payload in place and its data cleared, as the head leaves them.
boot::boot_params g_block;
void reset_loader() {
    restore_payload();
    std::memset(&g_block, 0, sizeof g_block);
    boot::testing::clear_loader_data();
    boot::testing::fake_ports().reset();
}

double run_loader() {
    reset_loader();
    return timed([] {
        benchmark::DoNotOptimize(decompress_kernel(reinterpret_cast<uint64_t>(&g_block), g_heap,
                                                   g_input, g_payload.size(), kOutput));
    });
}

double run_zlib() {
    restore_payload();  // the same input, read from the same place
    return timed([] {
        z_stream s{};
        inflateInit2(&s, -MAX_WBITS);
        s.next_in = at(g_input) + kGzipHeaderBytes;
        s.avail_in = uInt(g_payload.size() - kGzipHeaderBytes);
        s.next_out = g_inflated;
        s.avail_out = uInt(g_image_size);
        int rc = inflate(&s, Z_FINISH);
        inflateEnd(&s);
        if (rc != Z_STREAM_END || s.total_out != g_image_size) {
            std::fprintf(stderr, "zlib: the payload does not inflate (%d)\n", rc);
            std::exit(1);
        }
    });
}

// The placement step works on the inflated image in the output area, with the loader's
// heap and block as decompress_kernel left them.
double run_place() {
    std::memcpy(at(kOutput), g_inflated, g_image_size);
    return timed([] { boot::place_kernel_segments(kOutput, g_image_size); });
}

// The same bytes in one copy, within the same area and in the same direction as the
// placement's: from the first segment's bytes down to the start of the output area. The
// two ranges overlap as the placement's do, so the copy is memmove, memcpy's form for
// overlapping ranges.
double run_memcpy() {
    std::memcpy(at(kOutput), g_inflated, g_image_size);
    return timed([] { std::memmove(at(kOutput), at(kOutput) + g_first_offset, g_loadable_bytes); });
}

// The kernel's loadable segments, read by the build's ELF reader from the inflated bytes.
std::vector<boot::elf64_phdr> g_loads;

void read_loadable_segments(const char* path) {
    boot::tools::elf_file elf({g_inflated, g_image_size}, path);
    for (const auto& ph : elf.segments())
        if (ph.p_type == boot::PT_LOAD) g_loads.push_back(ph);
}

// A benchmark that times a broken run would mean nothing: every segment must lie at its
// place in the output area.
bool placed_as_linked() {
    for (const auto& ph : g_loads)
        if (std::memcmp(at(kOutput + ph.p_paddr - KERNEL_LINK_ADDRESS), g_inflated + ph.p_offset,
                        ph.p_filesz) != 0)
            return false;
    return true;
}

std::map<std::string, double> g_ratio;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One iteration is one pair; the reported time is ours, the ratio is ours over theirs.
void register_pairs(const char* name, int pairs, double (*ours)(), double (*theirs)()) {
    benchmark::RegisterBenchmark(name,
                                 [=](benchmark::State& state) {
                                     std::vector<double> ratios;
                                     for (auto _ : state) {
                                         double a, b;
                                         if (ratios.size() % 2 == 0) {
                                             a = ours();
                                             b = theirs();
                                         } else {
                                             b = theirs();
                                             a = ours();
                                         }
                                         state.SetIterationTime(a);
                                         ratios.push_back(a / b);
                                     }
                                     g_ratio[name] = median(ratios);
                                     state.counters["ratio"] = g_ratio[name];
                                 })
        ->Iterations(pairs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PAYLOAD.gz [benchmark options]\n", argv[0]);
        return 2;
    }
    try {
        g_payload = boot::tools::read_file(argv[1]);
        if (g_payload.size() < kGzipHeaderBytes + 8)
            throw boot::tools::image_error(std::string(argv[1]) + ": no payload");
        std::memcpy(&g_image_size, g_payload.data() + g_payload.size() - 4, 4);
        g_image_size &= 0xffffffff;
        map_loader_memory();
        g_inflated = map_populated(0, g_image_size);
        run_zlib();
        read_loadable_segments(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    g_first_offset = UINT64_MAX;
    for (const auto& ph : g_loads) {
        g_loadable_bytes += ph.p_filesz;
        g_first_offset = std::min(g_first_offset, ph.p_offset);
    }
    run_loader();
    if (!placed_as_linked()) {
        std::fprintf(stderr, "%s: the loader did not place the kernel\n", argv[1]);
        return 1;
    }

    register_pairs("decompress_vs_zlib", kDecompressPairs, run_loader, run_zlib);
    register_pairs("place_vs_memcpy", kPlacePairs, run_place, run_memcpy);
    argv[1] = argv[0];
    --argc;
    ++argv;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const char* name : {"decompress_vs_zlib", "place_vs_memcpy"}) {
        if (!(g_ratio[name] > 0)) return 1;
        std::printf("ratio %s %.3f\n", name, g_ratio[name]);
    }
    return 0;
}
