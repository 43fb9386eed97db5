// The one seam to the Source Manager: every request of the library passes
// through CallManager, with the application identity as its origin. Beside
// it, the requests that more than one part of the library sends.
#pragma once

#include "pagorin.h"

namespace pagorin {

// destination is null for DAT_PARENT and DAT_IDENTITY requests, else the source.
// Without a connection every request fails with TWRC_FAILURE.
TW_UINT16 CallManager(TW_IDENTITY* destination, TW_UINT32 dataGroup, TW_UINT16 dataType,
                      TW_UINT16 message, TW_MEMREF data) noexcept;

// DG_CONTROL / DAT_STATUS / MSG_GET to a source: its ConditionCode, or
// TWCC_BUMMER when the source left it unfilled by failing the request.
TW_UINT16 ReadConditionCode(TW_IDENTITY* source) noexcept;

// DG_CONTROL / DAT_USERINTERFACE / MSG_DISABLEDS with ShowUI 255, to the
// host's parent window.
TW_UINT16 DisableSource(TW_IDENTITY* source) noexcept;

}  // namespace pagorin
