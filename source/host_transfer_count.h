// The number of images the host asked a source for (CAP_XFERCOUNT), kept by
// the library with the handle: a source may ignore the count, and the
// acquisition still ends the batch when the host said.
#pragma once

#include "pagorin.h"

namespace pagorin {

// Notes what the host asked with CAP_XFERCOUNT, whatever the source answered:
// a count from 1 to 32767 is kept, -1 (every image) forgets it, and any other
// value leaves the last count as it was. The handle is one that
// ScnOpenSource made.
void NoteHostTransferCount(SourceHandle* handle, TW_INT16 count) noexcept;

}  // namespace pagorin
