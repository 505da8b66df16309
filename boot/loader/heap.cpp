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
    // Sums saturate: a huge request must fail and keep later ones failing, not wrap
    // around to an address below the heap.
    uint64_t p, next;
    if (__builtin_add_overflow(heap_next, 3, &p))
        p = UINT64_MAX;
    else
        p &= ~uint64_t(3);
    if (__builtin_add_overflow(p, size, &next)) next = UINT64_MAX;
    heap_next = next;
    // A block ending exactly at heap_end is refused.
    if (heap_next >= heap_end) return nullptr;
    ++heap_live_count;
    return reinterpret_cast<void*>(p);
}

void heap_free(void*) {
    if (--heap_live_count == 0) heap_next = heap_start;
}

}  // namespace boot
