// The virtual scanner's feeder loaded through the Source Manager, as its
// header documents for programs behind a host: the benchmarks give it the
// sheets each batch takes.
#pragma once

#include <windows.h>

#include <cstring>

#include "pagorin.h"
#include "support/unique_handle.h"
#include "virtual_scanner.h"

namespace bench {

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
