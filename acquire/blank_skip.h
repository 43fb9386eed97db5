// Blank-page skipping: the level each open source scans at, set by
// ScnSetBlankPageSkip, and the judgement of a native image at that level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pagorin.h"
#include "support/library_heap.h"

namespace pagorin {

// The level set for a source of this library (not one of the worker's);
// ScnBlankSkipOff for a source never set.
std::int32_t BlankLevelOf(const SourceHandle* handle) noexcept;

// A closed source's setting goes with it, so that a new handle at the same
// address starts off.
void ForgetBlankLevel(const SourceHandle* handle) noexcept;

// Judges the native images of one batch: whether the device-independent
// bitmap in a global block reads as blank at level. A block that is not a
// bitmap it can read, or no memory for the judgement, reads as not blank:
// the page is kept. The detector's workspace is kept from page to page, so
// that only a batch's first page (or a larger one) pays for fresh memory.
class BlankPageJudge {
public:
    bool DibIsBlank(HGLOBAL dib, std::int32_t level) noexcept;

private:
    HeapPtr<std::uint32_t> workspace_;
    std::size_t workspaceBytes_ = 0;
};

}  // namespace pagorin
