#include "support/library_heap.h"

#include "support/unique_handle.h"

namespace pagorin {
namespace {

// Made before, and destroyed after, every other static object of the library,
// so that static containers may release their storage into it at unload.
__attribute__((init_priority(101))) UniqueHeap libraryHeap{HeapCreate(0, 0, 0)};

}  // namespace

HANDLE LibraryHeap() noexcept {
    return libraryHeap.get();
}

void* HeapAllocate(std::size_t bytes) noexcept {
    return libraryHeap ? HeapAlloc(libraryHeap.get(), 0, bytes) : nullptr;
}

void* HeapAllocateZeroed(std::size_t bytes) noexcept {
    return libraryHeap ? HeapAlloc(libraryHeap.get(), HEAP_ZERO_MEMORY, bytes) : nullptr;
}

void HeapRelease(void* block) noexcept {
    if (block) HeapFree(libraryHeap.get(), 0, block);
}

}  // namespace pagorin
