// Why a counted image was not saved: the reason the host's failure callback
// receives, derived from the image library's results, and its sentence.
#pragma once

#include "pagorin.h"

namespace pagorin {

// The reason for an image library result (ImvImportDib or ImvWriteFile); 0
// for ImvOk. A result the library does not document counts as a failed
// write, since on every failure of a write the old file stands.
TW_UINT32 FailureReasonOf(int libraryResult) noexcept;

// The sentence of a ScnFailureReason; null for any other number.
const char* FailureText(TW_UINT32 reason) noexcept;

}  // namespace pagorin
