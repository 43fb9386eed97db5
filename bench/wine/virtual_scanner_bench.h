// The virtual scanner as the benchmarks drive it through PagorinA.dll: found
// by name and opened without its dialogs, and its feeder loaded through the
// Source Manager, as its header documents for programs behind a host.
#pragma once

#include <windows.h>

#include <cstring>

#include "pagorin.h"
#include "support/unique_handle.h"
#include "virtual_scanner.h"

namespace bench {

// The virtual scanner opened with its dialogs off, or null (the manager
// stays open either way; the caller closes it).
inline SourceHandle* OpenVirtualScanner() {
    int count = 0;
    // The list is a fixed global block, freed as one.
    const pagorin::UniqueGlobal list(static_cast<HGLOBAL>(ScnListSources(&count)));
    auto* sources = static_cast<TW_IDENTITY*>(list.get());
    SourceHandle* handle = nullptr;
    for (int i = 0; sources && i < count && !handle; ++i) {
        if (std::strcmp(sources[i].ProductName, VIRTUAL_SCANNER_PRODUCT_NAME) == 0)
            ScnOpenSource(&sources[i], &handle);
    }
    if (!handle) return nullptr;
    handle->showUI = 0;
    handle->showIndicators = 0;
    return handle;
}

inline TW_UINT16 LoadSheets(const SourceHandle* handle, TW_UINT32 sheets, const char* program) {
    const auto entry = reinterpret_cast<DSMENTRYPROC>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"twain_32.dll"), "DSM_Entry")));
    if (!entry) return TWRC_FAILURE;
    pagorin::UniqueGlobal block(GlobalAlloc(GHND, sizeof(TW_ONEVALUE)));
    {
        const pagorin::GlobalLockGuard lock(block.get());
        if (!lock) return TWRC_FAILURE;
        auto* value = lock.as<TW_ONEVALUE>();
        value->ItemType = TWTY_UINT16;
        value->Item = sheets;
    }
    TW_IDENTITY origin = {};
    std::strncpy(origin.ProductName, program, sizeof origin.ProductName - 1);
    TW_IDENTITY source = handle->identity;
    TW_CAPABILITY request = {VSCAP_FEEDERSHEETS, TWON_ONEVALUE, block.get()};
    return entry(&origin, &source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
}

}  // namespace bench
