// Blank-page skipping: the level each open source scans at, set by
// ScnSetBlankPageSkip, and the judgement of a native image at that level.
#pragma once

#include <cstdint>

#include "pagorin.h"

namespace pagorin {

// The level set for a source of this library (not one of the worker's);
// ScnBlankSkipOff for a source never set.
std::int32_t BlankLevelOf(const SourceHandle* handle) noexcept;

// A closed source's setting goes with it, so that a new handle at the same
// address starts off.
void ForgetBlankLevel(const SourceHandle* handle) noexcept;

// Whether the device-independent bitmap in a global block reads as blank at
// level. A block that is not a bitmap it can read, or no memory for the
// judgement, reads as not blank: the page is kept.
bool DibIsBlank(HGLOBAL dib, std::int32_t level) noexcept;

}  // namespace pagorin
