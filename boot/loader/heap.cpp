// The loader heap: a bump allocator over the 32 KiB area the head passes in. Space comes
// back only when every block has been released; the gzip step and the placement each
// empty it again.
#include "boot/loader/loader.h"

extern "C" {
uint64_t heap_start;
uint64_t heap_end;
}

namespace boot {

uint64_t heap_next;
int32_t heap_live_count;

void* heap_alloc(uint64_t size) {
    if (heap_next == 0) heap_next = heap_start;
    // The build sizes the kernel's program-header table by the same step (heap_gives).
    const heap_block b = heap_step(heap_next, size);
    heap_next = b.next;
    // A block ending exactly at heap_end is refused.
    if (heap_next >= heap_end) return nullptr;
    ++heap_live_count;
    return reinterpret_cast<void*>(b.start);
}

void heap_free(void*) {
    if (--heap_live_count == 0) heap_next = heap_start;
}

}  // namespace boot
