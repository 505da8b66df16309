// The loader's whole decompress-and-place against zlib's bare raw inflate of the same
// payload, side by side in one process. Prints "ratio decompress_vs_zlib VALUE".
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "boot/layout.h"
#include "boot/loader/loader.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/fake_loader_hw.h"

namespace {

std::vector<uint8_t> g_payload;
uint64_t g_image_size;  // ISIZE from the trailer

// Memory as the head leaves it, low enough for the heap check: the output area, the
// loader's copy with the payload, the heap behind it.
constexpr uint64_t kOutput = 0x40000000;
uint64_t g_input, g_heap;

void map_loader_memory() {
    uint64_t grows = g_image_size > g_payload.size() ? g_image_size - g_payload.size() : 0;
    uint64_t copy_offset = (grows + 0x20000 + 0xfff) & ~uint64_t(0xfff);
    g_input = kOutput + copy_offset + LOADER_PAYLOAD_OFFSET;
    g_heap = (g_input + g_payload.size() + 0xfff) & ~uint64_t(0xfff);
    uint64_t size = g_heap + LOADER_HEAP_SIZE - kOutput;
    void* p = mmap(reinterpret_cast<void*>(kOutput), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_POPULATE, -1, 0);
    if (p != reinterpret_cast<void*>(kOutput)) {
        std::perror("mmap");
        std::exit(1);
    }
}

void BM_decompress_kernel(benchmark::State& state) {
    static boot::boot_params block;
    for (auto _ : state) {
        state.PauseTiming();
        // Inflating in place overwrites the payload: each run starts from a fresh copy
        // and a cleared loader, as the head leaves them.
        std::memcpy(reinterpret_cast<void*>(g_input), g_payload.data(), g_payload.size());
        std::memset(&block, 0, sizeof block);
        boot::testing::clear_loader_data();
        boot::testing::fake_ports().reset();
        state.ResumeTiming();
        uint64_t entry = decompress_kernel(reinterpret_cast<uint64_t>(&block), g_heap, g_input,
                                           g_payload.size(), kOutput);
        benchmark::DoNotOptimize(entry);
    }
}

void BM_zlib_raw_inflate(benchmark::State& state) {
    static std::vector<uint8_t> out(g_image_size);
    for (auto _ : state) {
        z_stream s{};
        inflateInit2(&s, -15);
        s.next_in = g_payload.data() + 10;
        s.avail_in = uInt(g_payload.size() - 10);
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        if (inflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
        inflateEnd(&s);
        benchmark::DoNotOptimize(out.data());
    }
}

// The fastest of a benchmark's repetitions: the least disturbed by whatever else the
// machine is doing, so the ratio of two of them is stable from run to run.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// Keeps the fastest CPU time of each benchmark's repetitions; plain text, so that the
// ratio line stands alone at the start of its line.
class FastestReporter : public benchmark::ConsoleReporter {
  public:
    FastestReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> fastest;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
                fastest[r.run_name.function_name] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PAYLOAD.gz [benchmark options]\n", argv[0]);
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    g_payload.assign(std::istreambuf_iterator<char>(f), {});
    if (g_payload.size() < 18) {
        std::fprintf(stderr, "%s: no payload\n", argv[1]);
        return 1;
    }
    std::memcpy(&g_image_size, g_payload.data() + g_payload.size() - 4, 4);
    g_image_size &= 0xffffffff;
    map_loader_memory();

    benchmark::RegisterBenchmark("decompress_kernel", BM_decompress_kernel)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(15)
        ->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("zlib_raw_inflate", BM_zlib_raw_inflate)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(15)
        ->ComputeStatistics("min", fastest)
        ->ReportAggregatesOnly(true);
    argv[1] = argv[0];
    --argc;
    ++argv;
    benchmark::Initialize(&argc, argv);
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double ours = reporter.fastest["decompress_kernel"];
    double zlib = reporter.fastest["zlib_raw_inflate"];
    if (ours <= 0 || zlib <= 0) return 1;
    std::printf("ratio decompress_vs_zlib %.3f\n", ours / zlib);
    return 0;
}
