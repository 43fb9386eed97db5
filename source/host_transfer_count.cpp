// The host's transfer counts, in a small table of the library's own: no
// allocation, so noting a count never fails for lack of memory and the
// handle's published layout stays as it is.
#include "source/host_transfer_count.h"

namespace pagorin {
namespace {

struct CountEntry {
    const SourceHandle* handle = nullptr;  // null: the entry is free
    TW_UINT32 sourceId = 0;                // the Source Manager's Id when the count was noted
    TW_INT16 count = 0;
};

// More sources than this open at once, each with a count, is far beyond any
// Source Manager's limit.
constexpr int kMostCounts = 64;
CountEntry counts[kMostCounts];

// The handle's entry, or null. An entry whose Id no longer matches was
// noted for another source at the same address (a record the library did
// not hand out, such as a host's own copy): it is dropped, not inherited.
CountEntry* EntryOf(const SourceHandle* handle) noexcept {
    if (!handle) return nullptr;
    for (CountEntry& entry : counts) {
        if (entry.handle == handle) {
            if (entry.sourceId == handle->identity.Id) return &entry;
            entry = CountEntry{};
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

bool NoteHostTransferCount(const SourceHandle* handle, TW_INT16 count) noexcept {
    if (!handle) return false;
    if (count == -1) {
        ForgetHostTransferCount(handle);
        return true;
    }
    if (count <= 0) return true;
    CountEntry* entry = EntryOf(handle);
    if (!entry) {
        for (CountEntry& free : counts) {
            if (!free.handle) {
                entry = &free;
                break;
            }
        }
    }
    if (!entry) return false;
    entry->handle = handle;
    entry->sourceId = handle->identity.Id;
    entry->count = count;
    return true;
}

TW_INT16 HostTransferCount(const SourceHandle* handle) noexcept {
    const CountEntry* entry = EntryOf(handle);
    return entry ? entry->count : 0;
}

void ForgetHostTransferCount(const SourceHandle* handle) noexcept {
    for (CountEntry& entry : counts) {
        if (entry.handle == handle) entry = CountEntry{};
    }
}

void ForgetAllHostTransferCounts() noexcept {
    for (CountEntry& entry : counts) entry = CountEntry{};
}

}  // namespace pagorin
