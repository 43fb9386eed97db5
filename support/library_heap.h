// The library's own heap: records, copies and strings that the library makes
// for itself come from here, never from Windows global memory. It is a private
// heap, so everything the library holds at a moment can be walked and counted.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <new>

namespace pagorin {

HANDLE LibraryHeap() noexcept;

// Null when the heap is exhausted; never throws.
void* HeapAllocate(std::size_t bytes) noexcept;
void* HeapAllocateZeroed(std::size_t bytes) noexcept;
void HeapRelease(void* block) noexcept;

struct HeapDeleter {
    void operator()(void* block) const noexcept { HeapRelease(block); }
};
template <typename T>
using HeapPtr = std::unique_ptr<T, HeapDeleter>;

template <typename T>
HeapPtr<T> HeapAllocateArray(std::size_t count) noexcept {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) return HeapPtr<T>();
    return HeapPtr<T>(static_cast<T*>(HeapAllocate(count * sizeof(T))));
}

// For standard containers whose storage belongs on the library's heap.
template <typename T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() noexcept = default;
    template <typename U>
    HeapAllocator(const HeapAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        HeapPtr<T> block = HeapAllocateArray<T>(count);
        if (!block) throw std::bad_alloc();
        return block.release();
    }
    void deallocate(T* block, std::size_t) noexcept { HeapRelease(block); }
    template <typename U>
    bool operator==(const HeapAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const HeapAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace pagorin
