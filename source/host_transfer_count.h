// The number of images the host asked a source for (CAP_XFERCOUNT), kept by
// the library for each open handle: a source may ignore the count, and the
// acquisition still ends the batch when the host said.
#pragma once

#include "pagorin.h"

namespace pagorin {

// Notes what the host asked with CAP_XFERCOUNT, whatever the source answered:
// a count from 1 to 32767 is kept, -1 (every image) forgets it, and any other
// value leaves the last count as it was. False when no more handles can hold
// a count; nothing is noted then.
bool NoteHostTransferCount(const SourceHandle* handle, TW_INT16 count) noexcept;

// The count the host set on this handle, or 0 when it set none.
TW_INT16 HostTransferCount(const SourceHandle* handle) noexcept;

// The handle is closed, or a new one was handed out at its address.
void ForgetHostTransferCount(const SourceHandle* handle) noexcept;

// The connection is closed, and every source with it.
void ForgetAllHostTransferCounts() noexcept;

}  // namespace pagorin
