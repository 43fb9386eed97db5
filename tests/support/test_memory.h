// Looking at the library's private heap from a test: the heap that holds a
// block the library handed out, and how many blocks are in use in it.
#pragma once

#include <windows.h>

#include <cstddef>

namespace pagorin::test {

// The heap of this process that holds `block` as an allocated block, or null.
HANDLE HeapHolding(const void* block);
// Allocated blocks in `heap`, and the total of their sizes.
struct HeapUsage {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
    bool operator==(const HeapUsage& other) const {
        return blocks == other.blocks && bytes == other.bytes;
    }
};
HeapUsage UsageOf(HANDLE heap);

}  // namespace pagorin::test
