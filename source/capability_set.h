// Setting one capability: which values the cached snapshot allows.
#pragma once

#include <cstddef>

#include "pagorin.h"

namespace pagorin {

// A TW_FIX32 (Whole in the low 16 bits, Frac in the high 16) in single
// precision.
float Fix32ToFloat(TW_UINT32 fix) noexcept;

// Whether the walk from min in steps of step, while it stays at or below
// max, lands exactly on target; all in single precision. A walk that stops
// moving (a zero step, or one too small to change h) or has passed target
// can reach nothing new, and ends there.
bool RangeWalkReaches(float target, float min, float max, float step) noexcept;

// The bytes ScnSetCapability reads at newValue for a capability: 2 for the
// 16-bit and Boolean ones, 4 for the fixed-point ones, 0 for a code it does
// not set.
std::size_t SettableValueBytes(TW_UINT16 capability) noexcept;

// Whether the slot's cached answer allows the fixed-point value.
bool IsValueAllowed(const CapSlot* slot, TW_UINT32 fix) noexcept;

}  // namespace pagorin
