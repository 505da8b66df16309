// Names each case of a value-parameterised table after its row, so that a failure and
// --gtest_filter say which row: the row's `name`, with every run of characters that a
// test name cannot hold turned into one '_'.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace boot::testing {

inline std::string row_name(const char* row) {
    std::string name;
    for (const char* p = row; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return row_name(info.param.name);
    }
};

}  // namespace boot::testing
