/*
 * Walks this process's heaps with HeapWalk: one function finds the heap holding a given busy
 * block, the other counts busy blocks and their bytes in one heap.
 */
#include "tests/support/test_memory.h"

#include <vector>

namespace pagorin::test {

HANDLE HeapHolding(const void* block) {
    // Sixteen extra slots leave room for heaps created between the two calls; the resize keeps
    // only the handles written.
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    for (HANDLE heap : heaps) {
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && entry.lpData == block) return heap;
        }
    }
    return nullptr;
}

HeapUsage UsageOf(HANDLE heap) {
    HeapUsage usage;
    PROCESS_HEAP_ENTRY entry{};
    // A null heap gives zero blocks and zero bytes.
    while (heap && HeapWalk(heap, &entry)) {
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
            ++usage.blocks;
            usage.bytes += entry.cbData;
        }
    }
    return usage;
}

}  // namespace pagorin::test
