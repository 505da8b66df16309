// Shared fixture of the EFI stub tests: every test runs against a fake firmware of each
// width, on a stack below 4 GiB.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/host/efi/fake_firmware.h"

namespace boot::testing {

class EfiTest : public ::testing::TestWithParam<bool> {
  protected:
    FakeFirmware fw{GetParam()};

    // Runs `body` as the stub would run: the fake firmware's record active, on a stack
    // that 32-bit firmware can reach.
    template <class F>
    void stub(F body) {
        run_low([&] {
            fw.activate();
            body();
        });
    }
};

inline std::string width_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Firmware64" : "Firmware32";
}

#define EFI_BOTH_WIDTHS(suite) \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Bool(), ::boot::testing::width_name)

}  // namespace boot::testing
