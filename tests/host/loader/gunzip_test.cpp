// The gzip step against real zlib: header checks, every failure with a real bad
// payload, the heap it leaves behind, and the processor state zlib's code needs.
#include <cstring>
#include <functional>

#include "boot/early_serial.h"
#include "boot/loader/hw.h"
#include "boot/loader/loader.h"
#include "tests/fakes/fake_platform.h"
#include "tests/host/loader/fake_loader_hw.h"
#include "tests/host/loader/loader_fixture.h"

namespace boot::testing {
namespace {

class GunzipTest : public LoaderTest {
  protected:
    void SetUp() override {
        LoaderTest::SetUp();
        loader_boot_params = &bp;  // no text screen: the messages go to the serial port
        // serial_text collects bytes sent to port 0x3f8, so failure() can read a message only with
        // this port set.
        early_serial_port = 0x3f8;
        // heap_next is still 0 from the base SetUp, and the first heap_alloc then starts at
        // heap_start.
        heap_start = reinterpret_cast<uint64_t>(heap_area);
        heap_end = heap_start + sizeof heap_area;
        out.assign(kernel.size() + 4096, 0);
    }
    // A room of 0 stands for the whole of out. gunzip takes the end address of the output area,
    // not its size, hence the addition.
    uint64_t inflate(const bytes& payload, uint64_t room = 0) {
        auto o = reinterpret_cast<uint64_t>(out.data());
        return gunzip(reinterpret_cast<uint64_t>(payload.data()), payload.size(), o,
                      o + (room ? room : out.size()));
    }
    // The message of the loader_error that stopped the step, or "" when none did.
    std::string failure(const bytes& payload, uint64_t room = 0) {
        try {
            inflate(payload, room);
        } catch (const Halted&) {
            std::string s = serial_text();
            const std::string head = "\r\n\r\n", tail = "\r\n\r\n -- System halted";
            // Head and tail are removed by length alone: "\r\n\r\nread error\r\n\r\n -- System
            // halted" gives "read error". Text too short to hold both is returned whole, since the
            // unsigned subtraction below would wrap.
            if (s.size() < head.size() + tail.size()) return s;
            return s.substr(head.size(), s.size() - head.size() - tail.size());
        }
        return "";
    }

    boot_params bp{};
    alignas(16) uint8_t heap_area[0x8000];
    bytes kernel = make_test_kernel({{1, 0x1000, 0x1000000, 0x30000, 0x30000}});
    // Members are initialised in declaration order, so kernel has to stay declared above payload.
    bytes payload = gzip(kernel);
    bytes out;
};

TEST_F(GunzipTest, InflatesIntoTheOutputAndEmptiesTheHeap) {
    EXPECT_EQ(inflate(payload), kernel.size());
    EXPECT_EQ(0, std::memcmp(out.data(), kernel.data(), kernel.size()));
    EXPECT_EQ(heap_live_count, 0);
    // heap_next returns to the start only when the last live block is released, so this also shows
    // that nothing was left allocated.
    EXPECT_EQ(heap_next, heap_start);
    EXPECT_EQ(serial_text(), "");
}

TEST_F(GunzipTest, SkipsANameAndNeverReadsTheTrailer) {
    bytes named = gzip(kernel, "orvex.elf");
    // The last 8 bytes are the gzip CRC and length. With every bit inverted neither can match, so
    // success means they were not compared.
    for (size_t i = named.size() - 8; i < named.size(); ++i) named[i] ^= 0xff;
    EXPECT_EQ(inflate(named), kernel.size());
    EXPECT_EQ(0, std::memcmp(out.data(), kernel.data(), kernel.size()));
}

// The test's own block takes 25488 of the 32768 bytes and leaves 7280 for 112 + 7160 = 7272. The 8
// spare bytes matter because heap_alloc refuses a block that ends exactly at heap_end.
TEST_F(GunzipTest, StreamAndStateAreTheOnlyBlocksZlibGets) {
    // Room for the stream record and the inflate state, and for nothing else: a window,
    // or a state larger than the block taken for it, would not fit.
    ASSERT_NE(heap_alloc(sizeof heap_area - 112 - 7160 - 8), nullptr);
    EXPECT_EQ(inflate(payload), kernel.size());
    // The one live block is the test's own; gunzip has released both of its blocks.
    EXPECT_EQ(heap_live_count, 1);
}

TEST_F(GunzipTest, SetsUpSseAndTheCanaryZlibReads) {
    inflate(payload);
    const FakeCpu& cpu = fake_cpu();
    // EM and TS start out set in FakeCpu and must end up clear, with MP set: 0x8000001d becomes
    // 0x80000013.
    EXPECT_EQ(cpu.cr0 & (loader_hw::CR0_EM | loader_hw::CR0_TS | loader_hw::CR0_MP),
              loader_hw::CR0_MP);
    EXPECT_EQ(cpu.cr0 & 0x80000011, 0x80000011u);  // the rest as it was
    EXPECT_EQ(cpu.cr4, 0x20 | loader_hw::CR4_OSFXSR | loader_hw::CR4_OSXMMEXCPT);
    ASSERT_EQ(cpu.msrs.count(loader_hw::MSR_FS_BASE), 1u);
    uint64_t canary;
    // x86-64 code built with stack protection reads its canary at FS:0x28. The fake only records
    // the FS base, so the test follows the recorded address itself.
    std::memcpy(&canary, reinterpret_cast<void*>(cpu.msrs.at(loader_hw::MSR_FS_BASE) + 0x28), 8);
    EXPECT_NE(canary, 0u);
}

// The text in what becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores. make gets its own copy of the good payload to damage.
struct BadPayload {
    const char* what;
    std::function<bytes(bytes)> make;
    const char* message;
};

// GunzipTest already brings in the gtest base class, so only the parameter interface is added
// here.
class GunzipFailureTest : public GunzipTest, public ::testing::WithParamInterface<BadPayload> {};

TEST_P(GunzipFailureTest, StopsWithItsMessage) {
    EXPECT_EQ(failure(GetParam().make(payload)), GetParam().message);
}

// The payload with the bits of `mask` flipped in byte `at`.
std::function<bytes(bytes)> flip(size_t at, uint8_t mask) {
    // Captured by value, because the lambda runs after flip has returned. flip(2, 0x0f) turns
    // compression method 8 into 7.
    return [=](bytes b) {
        b[at] ^= mask;
        return b;
    };
}

bytes cut(bytes b, size_t n) {
    b.resize(n);
    return b;
}

// Nine bytes is one short of the fixed gzip header; ten passes the header check and then fails for
// lack of data. Cutting 9 from the end removes the 8-byte trailer and the last deflate byte, so
// the final block never completes.
INSTANTIATE_TEST_SUITE_P(
    Payloads, GunzipFailureTest,
    ::testing::Values(
        BadPayload{"empty", [](bytes) { return bytes{}; }, "Not a gzip file"},
        BadPayload{"nine_bytes", [](bytes b) { return cut(b, 9); }, "Not a gzip file"},
        BadPayload{"id1", flip(0, 0x01), "Not a gzip file"},
        BadPayload{"id2", flip(1, 0x07), "Not a gzip file"},
        BadPayload{"not_deflate", flip(2, 0x0f), "Not a gzip file"},
        BadPayload{"endless_name",
                   [](bytes b) {
                       b[3] |= 0x08;
                       // With bit 0 set in every byte after the header there is no zero left to
                       // end the name that flag 0x08 announces.
                       for (size_t i = 10; i < b.size(); ++i) b[i] |= 1;
                       return b;
                   },
                   "header error"},
        BadPayload{"name_to_the_last_byte",
                   [](bytes b) {
                       // Ten header bytes, nine letters and the closing zero make exactly 20. The
                       // name is valid but no deflate data follows, so the error is a read error
                       // and not a header error.
                       b = cut(b, 20);
                       b[3] |= 0x08;
                       for (size_t i = 10; i < 19; ++i) b[i] = 'n';
                       b[19] = 0;
                       return b;
                   },
                   "read error"},
        BadPayload{"header_only", [](bytes b) { return cut(b, 10); }, "read error"},
        BadPayload{"truncated", [](bytes b) { return cut(b, b.size() / 2); }, "read error"},
        BadPayload{"truncated_before_last_block_end", [](bytes b) { return cut(b, b.size() - 9); },
                   "read error"},
        BadPayload{"reserved_block_type",
                   [](bytes b) {
                       // Deflate data starts at byte 10, where bits 1 and 2 hold the block type;
                       // setting both gives type 3, which is reserved.
                       b[10] |= 0x06;
                       return b;
                   },
                   "uncompression error"},
        BadPayload{"damaged_codes",
                   [](bytes b) {
                       for (size_t i = 40; i < 80; ++i) b[i] = 0xff;
                       return b;
                   },
                   "uncompression error"}),
    [](const auto& info) { return std::string(info.param.what); });

// The area ends one byte before the image does.
TEST_F(GunzipTest, ImageLargerThanItsAreaIsAnUncompressionError) {
    EXPECT_EQ(failure(payload, kernel.size() - 1), "uncompression error");
}

TEST_F(GunzipTest, HeapWithoutRoomForTheStream) {
    // Exactly 112 bytes remain, so the stream record would end at heap_end and is refused.
    ASSERT_NE(heap_alloc(sizeof heap_area - 112), nullptr);
    EXPECT_EQ(failure(payload), "Out of memory while allocating z_stream");
}

TEST_F(GunzipTest, HeapWithoutRoomForTheState) {
    // Here the stream record fits, but the state would then end exactly at heap_end.
    ASSERT_NE(heap_alloc(sizeof heap_area - 112 - 7160), nullptr);
    EXPECT_EQ(failure(payload), "Out of memory while allocating workspace");
}

TEST_F(GunzipTest, NoFillNeverHasMoreInput) {
    uint8_t b[16];
    EXPECT_EQ(gunzip_no_fill(b, sizeof b), -1);
}

}  // namespace
}  // namespace boot::testing
