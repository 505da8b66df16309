// Shared fixture of the EFI stub tests: every test runs against a fake firmware of each
// width, on a stack below 4 GiB.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/host/efi/fake_firmware.h"
#include "tests/host/setup/row_name.h"

namespace boot::testing {

// The firmware width of a test's parameter: the width alone, or the first of a pair of
// width and table row.
inline bool firmware_is64(bool is64) { return is64; }
template <class Row>
bool firmware_is64(const std::tuple<bool, Row>& param) {
    return std::get<0>(param);
}

template <class Param>
class EfiTestOf : public ::testing::TestWithParam<Param> {
  protected:
    FakeFirmware fw{firmware_is64(this->GetParam())};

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
using EfiTest = EfiTestOf<bool>;

inline std::string width_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Firmware64" : "Firmware32";
}

// Names a case of a table that runs on both widths after the width and the row.
struct WidthAndRowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<bool, Row>>& info) const {
        return (std::get<0>(info.param) ? "Firmware64_" : "Firmware32_") +
               row_name(std::get<1>(info.param).name);
    }
};

#define EFI_BOTH_WIDTHS(suite) \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Bool(), ::boot::testing::width_name)
// Every row of `rows` (an array of records with a `name`) on both widths.
#define EFI_BOTH_WIDTHS_OF_ROWS(suite, rows)                                                   \
    INSTANTIATE_TEST_SUITE_P(, suite,                                                          \
                             ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(rows)), \
                             ::boot::testing::WidthAndRowName())

}  // namespace boot::testing
