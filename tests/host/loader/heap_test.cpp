// The loader heap: a 4-byte-aligned bump allocator that refuses a block reaching its
// end and comes back only when every block is released.
#include "boot/loader/loader.h"
#include "tests/host/loader/loader_fixture.h"

namespace boot::testing {
namespace {

class HeapTest : public LoaderTest {
  protected:
    void SetUp() override {
        LoaderTest::SetUp();
        heap_start = kHeap;
        heap_end = kHeap + 0x8000;
    }
    static uint64_t addr(void* p) { return reinterpret_cast<uint64_t>(p); }
    static constexpr uint64_t kHeap = 0x2000000;
};

TEST_F(HeapTest, RoundsEachBlockUpToFourBytes) {
    EXPECT_EQ(addr(heap_alloc(5)), kHeap);
    EXPECT_EQ(addr(heap_alloc(1)), kHeap + 8);
    EXPECT_EQ(addr(heap_alloc(0)), kHeap + 12);
    EXPECT_EQ(heap_live_count, 3);
}

TEST_F(HeapTest, FreshHeapGivesAtMost32767BytesInOneBlock) {
    EXPECT_EQ(heap_alloc(0x8000), nullptr);
    heap_next = 0;
    EXPECT_EQ(addr(heap_alloc(0x7fff)), kHeap);
}

TEST_F(HeapTest, RefusalLastsUntilEveryBlockIsReleased) {
    void* a = heap_alloc(0x4000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(heap_alloc(0x4000), nullptr);  // would end exactly at heap_end
    EXPECT_EQ(heap_alloc(4), nullptr);       // heap_next stayed past the end
    heap_free(a);
    EXPECT_EQ(heap_live_count, 0);
    EXPECT_EQ(addr(heap_alloc(0x4000)), kHeap);
}

TEST_F(HeapTest, SpaceComesBackOnlyWithTheLastBlock) {
    void* a = heap_alloc(100);
    void* b = heap_alloc(100);
    heap_free(a);
    EXPECT_EQ(addr(heap_alloc(4)), kHeap + 200);
    heap_free(b);
    heap_free(nullptr);  // the address is not looked at
    EXPECT_EQ(heap_next, kHeap);
}

TEST_F(HeapTest, HugeRequestFailsWithoutWrappingBelowTheHeap) {
    EXPECT_EQ(heap_alloc(UINT64_MAX - kHeap), nullptr);
    EXPECT_EQ(heap_alloc(UINT64_MAX), nullptr);
    EXPECT_EQ(heap_alloc(16), nullptr);
    EXPECT_EQ(heap_live_count, 0);
}

}  // namespace
}  // namespace boot::testing
