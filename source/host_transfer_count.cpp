// The host's transfer count, kept in the handle's private tail.
#include "source/host_transfer_count.h"

#include "source/source_extras.h"

namespace pagorin {

void NoteHostTransferCount(SourceHandle* handle, TW_INT16 count) noexcept {
    if (!handle) return;
    if (count == -1) {
        ExtrasOf(handle).hostCount = 0;
    } else if (count > 0) {
        ExtrasOf(handle).hostCount = count;
    }
}

}  // namespace pagorin
