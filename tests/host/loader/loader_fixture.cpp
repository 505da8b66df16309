/*
 * Gives loader tests real memory at fixed addresses and a fake machine to observe. LoaderImage
 * lays out output, payload and heap in one mapping, and run hands those addresses to
 * decompress_kernel. LoaderTest resets the loader globals, ports, processor and upper memory
 * before each test; serial_text and screen_row then rebuild the loader's output from the port log
 * and text memory.
 */
#include "tests/host/loader/loader_fixture.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "boot/early_serial.h"
#include "boot/layout.h"
#include "boot/loader/loader.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/fake_loader_hw.h"

namespace boot::testing {

FixedMapping::FixedMapping(uint64_t address, uint64_t size) : address_(address), size_(size) {
    void* p = mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    // One comparison catches both MAP_FAILED and a kernel too old to know MAP_FIXED_NOREPLACE,
    // which may place the mapping elsewhere.
    if (p != reinterpret_cast<void*>(address))
        throw std::runtime_error("cannot map test memory at the loader's address");
}

FixedMapping::~FixedMapping() { munmap(reinterpret_cast<void*>(address_), size_); }

namespace {
constexpr uint64_t kPage = 0x1000;
uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
uint64_t heap_offset(uint64_t copy_offset, uint64_t payload_size) {
    return copy_offset + round_up(LOADER_PAYLOAD_OFFSET + payload_size, kPage);
}
}  // namespace

uint64_t copy_offset_for(uint64_t image_size, uint64_t payload_size) {
    // A payload larger than its image counts as no growth, as the unsigned difference would wrap.
    // An image of 0x30000 with a payload of 0x1000 gives 0x2f000 + 0x20000 = 0x4f000.
    uint64_t grows = image_size > payload_size ? image_size - payload_size : 0;
    return round_up(grows + 0x20000, kPage);
}

LoaderImage::LoaderImage(const bytes& payload, uint64_t copy_offset, uint64_t output_)
    : output(output_),
      input(output_ + copy_offset + LOADER_PAYLOAD_OFFSET),
      input_len(payload.size()),
      heap(output_ + heap_offset(copy_offset, payload.size())),
      memory(output_, heap_offset(copy_offset, payload.size()) + LOADER_HEAP_SIZE) {
    // memory is a member and so already mapped when the body runs.
    std::memcpy(memory.at(input), payload.data(), payload.size());
}

uint64_t LoaderImage::run(boot_params& bp) const {
    return decompress_kernel(reinterpret_cast<uint64_t>(&bp), heap, input, input_len, output);
}

void LoaderTest::SetUp() {
    clear_loader_data();
    fake_ports().reset();
    // Nothing drives the line status: the transmitter is always ready.
    fake_ports().on_read = [](uint16_t) { return uint8_t(0x60); };
    fake_cpu().reset();
    std::memset(upper_memory(), kFill, kUpperMemoryEnd - kUpperMemoryStart);
}

void LoaderTest::TearDown() {}

void LoaderTest::text_screen(boot_params& bp, uint8_t mode, uint8_t cols, uint8_t lines) {
    bp.screen_info.orig_video_mode = mode;
    bp.screen_info.orig_video_cols = cols;
    bp.screen_info.orig_video_lines = lines;
    bp.screen_info.orig_video_isVGA = 1;
}

void LoaderTest::command_line(boot_params& bp, const std::string& line) {
    // The copy in line_ keeps the text alive after the caller's string is gone. Its address is
    // split because host pointers can exceed 32 bits: 0x7f0012345678 is stored as 0x12345678 and
    // 0x7f00.
    line_ = line;
    auto address = reinterpret_cast<uint64_t>(line_.c_str());
    bp.hdr.cmd_line_ptr = uint32_t(address);
    bp.ext_cmd_line_ptr = uint32_t(address >> 32);
}

std::string LoaderTest::serial_text() {
    std::string s;
    for (const auto& a : fake_ports().log) {
        if (a.kind != PortAccess::Out) continue;
        // Every write to 0x3fb discards what was gathered so far, so the result holds only bytes
        // sent after the last one.
        if (a.port == 0x3fb) s.clear();  // the divisor went out through the data port
        if (a.port == 0x3f8) s.push_back(char(a.value));
    }
    return s;
}

std::string LoaderTest::screen_row(int row, int cols, uint64_t vram) {
    // A cell is two bytes, the character first and then its attribute, so row 2 of an 80-column
    // screen starts 320 bytes in.
    const uint8_t* p = upper_memory() + (vram - kUpperMemoryStart) + 2 * cols * row;
    std::string s;
    for (int x = 0; x < cols; ++x) s.push_back(char(p[2 * x]));
    return s;
}

}  // namespace boot::testing
