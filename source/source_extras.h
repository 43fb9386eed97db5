// What the library keeps for an open source beyond the 569 bytes the host
// sees: a private tail of the same heap block, which the host never reads
// and which goes with the handle when it is freed.
#pragma once

#include <cstdint>

#include "pagorin.h"
#include "support/library_heap.h"

namespace pagorin {

struct SourceExtras {
    std::int32_t transferMode;  // a ScnTransferMode; 0 (native) when the handle is made
};

struct SourceRecord {
    SourceHandle handle;  // first, so a handle's address is its record's
    SourceExtras extras;
};

// A zeroed handle with its tail, for ScnOpenSource and the worker's sources.
inline SourceHandle* AllocateSourceHandle() noexcept {
    return static_cast<SourceHandle*>(HeapAllocateZeroed(sizeof(SourceRecord)));
}

// The tail of a handle that AllocateSourceHandle made.
inline SourceExtras& ExtrasOf(SourceHandle* handle) noexcept {
    return reinterpret_cast<SourceRecord*>(handle)->extras;
}

}  // namespace pagorin
