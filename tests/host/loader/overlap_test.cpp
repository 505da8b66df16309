// The rule that keeps the kernel's output area clear of what the kernel is handed: each
// thing a boot loader places, at the area's edges, inside it, around it, touching it and
// above 4 GiB, in fake physical memory that a row may leave unreadable.
#include "boot/loader/overlap.h"

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "tests/host/setup/row_name.h"

namespace boot::testing {
namespace {

constexpr uint64_t kOutput = 0x1000000;
constexpr uint64_t kEnd = kOutput + 0x278000;  // output + init_size of the built image
constexpr uint64_t kHighOutput = 0x100000000;  // an area above 4 GiB
constexpr uint64_t kHighEnd = kHighOutput + 0x278000;
constexpr uint64_t kLineMax = 0x7ff;  // the image's cmdline_size

// Physical memory as the rule reads it: the pieces a row placed, each readable whole.
struct World {
    boot_params bp{};
    uint64_t block = 0x90000;
    std::map<uint64_t, std::vector<uint8_t>> memory;

    uint8_t* place(uint64_t phys, uint64_t size) {
        auto& bytes = memory[phys];
        bytes.assign(size, 0);
        return bytes.data();
    }
    void initrd(uint64_t at, uint64_t size) {
        bp.hdr.ramdisk_image = uint32_t(at);
        bp.ext_ramdisk_image = uint32_t(at >> 32);
        bp.hdr.ramdisk_size = uint32_t(size);
        bp.ext_ramdisk_size = uint32_t(size >> 32);
    }
    // A line of `chars` non-zero bytes and its terminator at `at`; chars past the
    // longest line leave it without one.
    void line(uint64_t at, uint64_t chars) {
        uint8_t* p = place(at, kLineMax + 1);
        std::memset(p, 'x', chars < kLineMax + 1 ? chars : kLineMax + 1);
        bp.hdr.cmd_line_ptr = uint32_t(at);
        bp.ext_cmd_line_ptr = uint32_t(at >> 32);
    }
    // One setup_data record of `size` bytes in all, header included, linked to next.
    void record(uint64_t at, uint64_t size, uint64_t next = 0) {
        setup_data r{next, 1, uint32_t(size - sizeof(setup_data))};
        std::memcpy(place(at, sizeof r), &r, sizeof r);
    }
    // The same record as the chain's first.
    void first_record(uint64_t at, uint64_t size, uint64_t next = 0) {
        record(at, size, next);
        bp.hdr.setup_data = at;
    }
};

World* reading;  // the world whose memory the reader sees

const uint8_t* fake_reader(uint64_t phys, uint64_t size) {
    auto it = reading->memory.upper_bound(phys);
    if (it == reading->memory.begin()) return nullptr;
    --it;
    const uint64_t offset = phys - it->first;
    if (offset > it->second.size() || size > it->second.size() - offset) return nullptr;
    return it->second.data() + offset;
}

struct Row {
    const char* name;
    std::function<void(World&)> lay;
    output_obstacle want;
    uint64_t area_start = kOutput, area_end = kEnd;
};

class OutputObstacleTest : public ::testing::TestWithParam<Row> {};

TEST_P(OutputObstacleTest, NamesWhatLiesInTheArea) {
    const Row& row = GetParam();
    World world;
    world.bp.hdr.cmdline_size = kLineMax;
    world.memory[world.block].assign(BP_SIZE, 0);
    row.lay(world);
    reading = &world;
    EXPECT_EQ(
        find_output_obstacle(world.bp, world.block, row.area_start, row.area_end, fake_reader),
        row.want);
}

using O = output_obstacle;
const uint64_t kFirst = 0x8000;  // a clear setup_data record that links to the next

INSTANTIATE_TEST_SUITE_P(
    Rule, OutputObstacleTest,
    ::testing::Values(
        Row{"nothing handed over", [](World&) {}, O::none},
        // The initrd: by address and size alone, both halves of each.
        Row{"initrd over the start", [](World& w) { w.initrd(kOutput - 0x1000, 0x2000); },
            O::initrd},
        Row{"initrd over the end", [](World& w) { w.initrd(kEnd - 0x1000, 0x2000); }, O::initrd},
        Row{"initrd inside", [](World& w) { w.initrd(0x1100000, 0x10000); }, O::initrd},
        Row{"initrd around", [](World& w) { w.initrd(0xf00000, 0x400000); }, O::initrd},
        Row{"initrd where QEMU puts 3 MiB in 20 MiB",
            [](World& w) { w.initrd(0x10e0000, 0x300000); }, O::initrd},
        Row{"initrd ending at the start", [](World& w) { w.initrd(kOutput - 0x300000, 0x300000); },
            O::none},
        Row{"initrd starting at the end", [](World& w) { w.initrd(kEnd, 0x300000); }, O::none},
        Row{"initrd of 0 bytes inside", [](World& w) { w.initrd(0x1100000, 0); }, O::none},
        Row{"initrd above 4 GiB with the area's low half",
            [](World& w) { w.initrd(kHighOutput + kOutput, 0x10000); }, O::none},
        Row{"initrd of 4 GiB below the area",
            [](World& w) { w.initrd(0x800000, 0x100000000); }, O::initrd},
        Row{"initrd whose size runs past the top",
            [](World& w) { w.initrd(0x800000, ~uint64_t(0) - 0x3fffff); }, O::initrd},
        Row{"initrd inside an area above 4 GiB",
            [](World& w) { w.initrd(kHighOutput + 0x100000, 0x1000); }, O::initrd, kHighOutput,
            kHighEnd},
        Row{"initrd below an area above 4 GiB", [](World& w) { w.initrd(0x10e0000, 0x300000); },
            O::none, kHighOutput, kHighEnd},
        // The command line: up to its terminator, at most cmdline_size bytes before it.
        Row{"command line whose terminator is the area's first byte",
            [](World& w) { w.line(kOutput - 0x10, 0x10); }, O::command_line},
        Row{"command line whose terminator ends at the start",
            [](World& w) { w.line(kOutput - 0x10, 0xf); }, O::none},
        Row{"command line inside", [](World& w) { w.line(kOutput + 0x1000, 0); },
            O::command_line},
        Row{"command line starting at the end", [](World& w) { w.line(kEnd, 0x20); }, O::none},
        Row{"command line without terminator stops at cmdline_size",
            [](World& w) { w.line(kOutput - kLineMax - 1, ~uint64_t(0)); }, O::none},
        Row{"command line without terminator reaches in",
            [](World& w) { w.line(kOutput - kLineMax, ~uint64_t(0)); }, O::command_line},
        Row{"command line that cannot be read counts at its longest",
            [](World& w) {
                w.line(kOutput - kLineMax, 0);
                w.memory.erase(kOutput - kLineMax);
            },
            O::command_line},
        Row{"command line with a wild cmdline_size",
            [](World& w) {
                w.line(kOutput - 0x10000, ~uint64_t(0));
                w.bp.hdr.cmdline_size = 0xffffffff;
                w.memory[kOutput - 0x10000].assign(0x10000, 'x');
            },
            O::none},
        Row{"command line above 4 GiB inside the area",
            [](World& w) { w.line(kHighOutput + 0x1000, 4); }, O::command_line, kHighOutput,
            kHighEnd},
        // setup_data: each record of the chain, header and payload.
        Row{"record whose payload reaches the start",
            [](World& w) { w.first_record(kOutput - 0x20, 0x21); },
            O::setup_data},
        Row{"record ending at the start",
            [](World& w) { w.first_record(kOutput - 0x20, 0x20); },
            O::none},
        Row{"second record inside",
            [](World& w) {
                w.first_record(kFirst, 0x20, kOutput + 0x10000);
                w.record(kOutput + 0x10000, 0x20);
            },
            O::setup_data},
        Row{"record over the end",
            [](World& w) { w.first_record(kEnd - 0x10, 0x20); },
            O::setup_data},
        Row{"unreadable record whose header lies inside",
            [](World& w) { w.bp.hdr.setup_data = kEnd - 0x8; }, O::setup_data},
        Row{"unreadable record below ends the walk",
            [](World& w) { w.bp.hdr.setup_data = 0x7000; }, O::none},
        Row{"chain that loops on itself",
            [](World& w) { w.first_record(kFirst, 0x20, kFirst); },
            O::none},
        Row{"the walk's last record inside",
            [](World& w) {
                // Records 1 to limit - 1 lie below the area, the limit-th in it.
                w.bp.hdr.setup_data = kFirst;
                for (uint64_t i = 0; i + 1 < kSetupDataWalkLimit; ++i)
                    w.record(kFirst + i * 0x20, 0x20,
                             i + 2 < kSetupDataWalkLimit ? kFirst + (i + 1) * 0x20 : kOutput);
            },
            O::setup_data},
        Row{"record above 4 GiB inside the area",
            [](World& w) { w.first_record(kHighOutput + 0x2000, 0x20); },
            O::setup_data, kHighOutput, kHighEnd},
        // The block itself, 4096 bytes.
        Row{"block inside", [](World& w) { w.block = kOutput + 0x3000; }, O::boot_params},
        Row{"block over the start", [](World& w) { w.block = kOutput - 0x800; }, O::boot_params},
        Row{"block ending at the start", [](World& w) { w.block = kOutput - BP_SIZE; }, O::none},
        Row{"block above 4 GiB with the area's low half",
            [](World& w) { w.block = kHighOutput + kOutput; }, O::none}),
    RowName());

TEST(RangeMeets, AnEmptyAreaMeetsNothing) {
    EXPECT_FALSE(range_meets(kOutput - 0x10, 0x20, kOutput, kOutput));
    EXPECT_TRUE(range_meets(kOutput - 0x10, 0x20, kOutput, kOutput + 1));
}

}  // namespace
}  // namespace boot::testing
