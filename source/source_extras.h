// What the library keeps for an open source beyond the 569 bytes the host
// sees: a private tail of the same heap block, which the host never reads
// and which goes with the handle when it is freed.
#pragma once

#include <cstdint>

#include "pagorin.h"
#include "support/library_heap.h"

namespace pagorin {

// Every field is 0 when the handle is made: native transfers, no blank-page
// skipping, no count from the host.
struct SourceExtras {
    std::int32_t transferMode;  // a ScnTransferMode
    std::int32_t blankLevel;    // ScnSetBlankPageSkip's level, ScnBlankSkipOff for none
    // The images the host asked for with CAP_XFERCOUNT (1 to 32767), 0 for
    // every one: kept whatever the source answered, since a source may
    // ignore the count and the batch still ends when the host said.
    std::int16_t hostCount;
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
