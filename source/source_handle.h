// The source handle's internal operations: reading the capability snapshot
// and the two flags, and releasing a slot's copy.
#pragma once

#include "pagorin.h"

namespace pagorin {

// The source's identity inside the handle: pDest of every request to it.
inline TW_IDENTITY* IdentityOf(SourceHandle* handle) noexcept {
    return reinterpret_cast<TW_IDENTITY*>(reinterpret_cast<unsigned char*>(handle) +
                                          offsetof(SourceHandle, identity));
}

// Reads both flags and all seventeen slots anew, in slot order.
void RefreshCapabilities(SourceHandle* handle) noexcept;

// One capability into one slot. 0 when the source answered with a container
// the slot could take; else the source's condition code, TWCC_BUMMER for an
// answer without a usable container (null, not lockable, or claiming more
// than its block holds) and TWCC_LOWMEMORY when no copy could be made. The
// slot is emptied first and stays empty on every failure.
TW_UINT16 ReadCapability(SourceHandle* handle, TW_UINT16 capability, CapSlot* slot) noexcept;

// CAP_ENABLEDSUIONLY or CAP_UICONTROLLABLE into a flag byte. 0 when read;
// else the return code of MSG_GET, or TWRC_FAILURE for an answer without a
// usable container. The flag changes only when the read succeeds.
TW_UINT16 ReadUiFlag(SourceHandle* handle, TW_UINT16 capability, unsigned char* flag) noexcept;

// Frees the slot's copy, if any, and zeroes its 24 bytes.
void ReleaseCapSlot(CapSlot* slot) noexcept;

}  // namespace pagorin
