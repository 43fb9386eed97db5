// Listing the installed data sources, default first, and the Source
// Manager's selection dialog.
#include <cstring>
#include <new>
#include <vector>

#include "bridge/bridge.h"
#include "manager/dsm_call.h"
#include "support/library_heap.h"
#include "support/unique_handle.h"

namespace pagorin {
namespace {

// The result of the last enumeration: the default source, then the others in
// the order the Source Manager reports them.
bridge::IdentityList sourceList;

bool Append(const TW_IDENTITY& identity) noexcept {
    try {
        sourceList.push_back(identity);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// DG_CONTROL / DAT_IDENTITY / MSG_GETDEFAULT, MSG_GETFIRST, MSG_GETNEXT
TW_UINT16 EnumerateSources() noexcept {
    sourceList.clear();
    TW_IDENTITY record;

    std::memset(&record, 0, sizeof record);
    TW_UINT16 result = CallManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &record);
    if (result != TWRC_SUCCESS) return result;
    if (!Append(record)) return TWRC_FAILURE;

    std::memset(&record, 0, sizeof record);
    result = CallManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &record);
    if (result != TWRC_SUCCESS) return result;
    do {
        // Only the default is looked for: it is listed once, at the front.
        if (record.Id != sourceList.front().Id && !Append(record)) return TWRC_FAILURE;
        std::memset(&record, 0, sizeof record);
        result = CallManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &record);
    } while (result == TWRC_SUCCESS);
    return result == TWRC_ENDOFLIST ? TWRC_SUCCESS : result;
}

// Every source: the direct Source Manager's, then (x64 library) the
// worker's, with the source last chosen in the x64 library's own dialog
// first. False when there is none to list.
bool ListEverySource() noexcept {
    const bool direct = EnumerateSources() == TWRC_SUCCESS;
    if (!direct && !bridge::HasWorker()) return false;
    if (!direct) sourceList.clear();
    // The x64 library's worker sources follow the direct ones: the default
    // is the direct Source Manager's, or the worker's when there is no
    // direct source.
    const bool worker = bridge::AppendWorkerSources(&sourceList);
    if (!direct && !worker) return false;
    bridge::PutChosenFirst(&sourceList);
    return true;
}

}  // namespace
}  // namespace pagorin

using namespace pagorin;

// DG_CONTROL / DAT_IDENTITY / MSG_GETDEFAULT, then MSG_USERSELECT. The x64
// library with a worker shows one dialog of its own for the sources of both
// Source Managers instead.
extern "C" TW_UINT16 WINAPI ScnSelectSource() {
    if (bridge::HasWorker()) {
        if (!ListEverySource()) return TWRC_FAILURE;
        return bridge::SelectAcrossManagers(sourceList);
    }
    TW_IDENTITY record;
    std::memset(&record, 0, sizeof record);
    const TW_UINT16 result =
        CallManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &record);
    if (result != TWRC_SUCCESS) return result;
    return CallManager(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &record);
}

extern "C" TW_IDENTITY* WINAPI ScnListSources(int* count) {
    if (!count) return nullptr;
    *count = 0;
    if (!ListEverySource()) return nullptr;

    const std::size_t bytes = sourceList.size() * sizeof(TW_IDENTITY);
    // GMEM_FIXED: the handle is the block's address. The host frees it.
    UniqueGlobal block(GlobalAlloc(GMEM_FIXED, bytes));
    if (!block) return nullptr;
    std::memcpy(block.get(), sourceList.data(), bytes);
    *count = static_cast<int>(sourceList.size());
    return static_cast<TW_IDENTITY*>(block.release());
}
