// The loader's world in a host test: its globals cleared as the head clears them, fake
// text memory and ports, memory mapped at the physical addresses the loader works at,
// and readers for what it printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "boot/boot_params.h"
#include "tests/host/loader/test_kernel.h"

namespace boot::testing {

// Anonymous memory at a fixed address. Host code runs above 2^46, and the loader refuses
// a heap there, so the tests place their loader memory low; the range must be free.
class FixedMapping {
  public:
    FixedMapping(uint64_t address, uint64_t size);
    ~FixedMapping();
    FixedMapping(const FixedMapping&) = delete;
    FixedMapping& operator=(const FixedMapping&) = delete;
    uint8_t* at(uint64_t address) const { return reinterpret_cast<uint8_t*>(address); }

  private:
    uint64_t address_, size_;
};

// Memory as the head leaves it for decompress_kernel: the output area, the loader's copy
// copy_offset bytes above it with the payload at its 0x3b4, and the heap behind them.
struct LoaderImage {
    LoaderImage(const bytes& payload, uint64_t copy_offset, uint64_t output = 0x1000000);
    uint64_t output, input, input_len, heap;
    FixedMapping memory;
    uint64_t run(boot_params& bp) const;  // decompress_kernel with this memory
};

// The smallest loader_copy_offset that keeps the inflated image below the payload still
// to be read, with the margin the image build adds, on a 4 KiB boundary.
uint64_t copy_offset_for(uint64_t image_size, uint64_t payload_size);

class LoaderTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A block for an 80 x 25 colour text screen with the cursor at (0, 0).
    static void text_screen(boot_params& bp, uint8_t mode = 3, uint8_t cols = 80,
                            uint8_t lines = 25);
    // Points the block's command line at `line`, which the fixture keeps.
    void command_line(boot_params& bp, const std::string& line);

    // What reached the serial port at 0x3f8, after the UART was last programmed.
    static std::string serial_text();
    // The character bytes of one screen row of the fake colour (or mono) text memory.
    static std::string screen_row(int row, int cols = 80, uint64_t vram = 0xb8000);

    static constexpr uint8_t kFill = 0xa5;  // every byte of upper memory before a test
    std::string line_;
};

}  // namespace boot::testing
