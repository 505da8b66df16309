// The build and the loader agree on the largest program-header table a kernel may have:
// the build's kernel check accepts exactly the tables that the loader's own heap, emptied
// again by the gzip step as at boot, gives room for.
#include <string>

#include "boot/loader/placement.h"
#include "boot/tools/payload_facts.h"
#include "boot/tools/support.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/loader_fixture.h"
#include "tests/host/setup/row_name.h"

namespace boot::testing {
namespace {

struct TableCase {
    const char* name;
    size_t headers;
    bool taken;
};

class HeaderTableTest : public LoaderTest, public ::testing::WithParamInterface<TableCase> {};

// One loadable segment at the link address, then notes.
bytes kernel_with(size_t headers) {
    std::vector<test_segment> s(headers, test_segment{4, 0x9000, 0x1100000, 0x10, 0x10});
    s[0] = {1, 0x9000, 0x1000000, 0x100, 0x100};
    return make_test_kernel(s);
}

TEST_P(HeaderTableTest, TheBuildTakesWhatTheLoaderPlaces) {
    const TableCase& c = GetParam();
    const bytes kernel = kernel_with(c.headers);
    std::string refusal;
    try {
        tools::check_kernel(kernel, "kernel");
    } catch (const tools::image_error& e) {
        refusal = e.what();
    }

    boot_params bp{};
    text_screen(bp);
    command_line(bp, "earlyprintk=serial,ttyS0,115200");
    const bytes payload = gzip(kernel);
    LoaderImage img(payload, copy_offset_for(kernel.size(), payload.size()));
    bool placed = true;
    try {
        img.run(bp);
    } catch (const Halted&) {
        placed = false;
    }

    if (c.taken) {
        EXPECT_EQ(refusal, "");
        EXPECT_TRUE(placed) << serial_text();
    } else {
        EXPECT_NE(refusal.find(std::to_string(c.headers) + " program headers"), std::string::npos)
            << refusal;
        EXPECT_FALSE(placed);
        EXPECT_NE(serial_text().find("Failed to allocate space for phdrs"), std::string::npos)
            << serial_text();
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, HeaderTableTest,
                         ::testing::Values(TableCase{"the largest", kMostProgramHeaders, true},
                                           TableCase{"one header more", kMostProgramHeaders + 1u,
                                                     false}),
                         RowName());

}  // namespace
}  // namespace boot::testing
