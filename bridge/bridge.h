// The x64 library's way to the 32-bit sources: a worker process beside it
// (x86\pagorin-worker.exe, with the 32-bit PagorinA.dll and ImvaraA.dll)
// serves the sources of the 32-bit Source Manager over a private pipe. The
// exports hand a worker source's calls to these functions. Without a worker
// program beside the library, or in the 32-bit library, nothing here does
// anything and every export behaves as it always has.
#pragma once

#include <cstdint>
#include <vector>

#include "pagorin.h"
#include "support/library_heap.h"

namespace pagorin::bridge {

using IdentityList = std::vector<TW_IDENTITY, HeapAllocator<TW_IDENTITY>>;

// A worker source's listed Id has this bit set; the bits below it are its
// place in the worker's last listing.
constexpr TW_UINT32 kWorkerIdMark = 0x80000000u;

// The time a call into a worker source may go without progress
// (ScnSetWorkerTimeout), in milliseconds; INFINITE when it is not watched.
DWORD WorkerTimeoutMs() noexcept;

// The title of the x64 library's own selection dialog (see below).
constexpr wchar_t kSelectDialogTitle[] = L"Select Source";

#ifdef _WIN64

// ScnOpenManager: ends a worker of an earlier connection and starts a new one
// (when the program is there), with the host's arguments for its own
// connection. The process starts now; the first call that needs it waits
// for it to connect.
void StartWorker(HWND parentWindow, const char* manufacturer, const char* productFamily,
                 const char* productName, TW_UINT32 versionMajor, TW_UINT32 versionMinor,
                 TW_UINT32 language, TW_UINT32 country) noexcept;
// ScnCloseManager: the worker closes its connection and ends.
void EndWorker() noexcept;

// Whether a worker program was found for the open connection.
bool HasWorker() noexcept;

// Waits for the worker and gives its Source Manager's answer to the open:
// for a host whose 64-bit Source Manager is missing, the worker's sources
// are all there is. TWRC_FAILURE without a worker.
TW_UINT16 WorkerManagerResult() noexcept;

// ScnListSources: appends the worker's sources after the direct ones, each
// Id marked. False when there is no worker or its listing failed.
bool AppendWorkerSources(IdentityList* list) noexcept;

// Whether an identity names a source of the worker's last listing.
bool IsWorkerIdentity(const TW_IDENTITY* identity) noexcept;
bool IsWorkerSource(const SourceHandle* handle) noexcept;

// ScnSelectSource with a worker: one dialog lists `list` (both Source
// Managers' sources, the default first) and keeps the choice; a listing
// then puts the chosen source first (PutChosenFirst). TWRC_CANCEL when the
// person cancels.
TW_UINT16 SelectAcrossManagers(const IdentityList& list) noexcept;
void PutChosenFirst(IdentityList* list) noexcept;

TW_UINT16 OpenWorkerSource(const TW_IDENTITY* identity, SourceHandle** handleOut) noexcept;
void CloseWorkerSource(SourceHandle* handle) noexcept;
TW_UINT16 SetWorkerCapability(SourceHandle* handle, TW_UINT32 capability,
                              const void* newValue) noexcept;
unsigned char ShowWorkerSetup(SourceHandle* handle) noexcept;
int AcquireWithWorker(SourceHandle* handle, const char* path, std::int32_t saveMode,
                      std::int32_t fileFormat, std::int32_t quality) noexcept;
// ScnSetBlankPageSkip: the worker's library keeps the level for its source
// and skips the blank pages there.
TW_UINT16 SetWorkerBlankSkip(SourceHandle* handle, std::int32_t level) noexcept;
// ScnSetTransferMode: the worker's handle of the source takes the mode.
TW_UINT16 SetWorkerTransferMode(SourceHandle* handle, TW_UINT32 mode) noexcept;

#else

// The 32-bit library reaches its sources directly.
inline void StartWorker(HWND, const char*, const char*, const char*, TW_UINT32, TW_UINT32,
                        TW_UINT32, TW_UINT32) noexcept {}
inline void EndWorker() noexcept {}
inline bool HasWorker() noexcept {
    return false;
}
inline TW_UINT16 WorkerManagerResult() noexcept {
    return TWRC_FAILURE;
}
inline bool AppendWorkerSources(IdentityList*) noexcept {
    return false;
}
inline bool IsWorkerIdentity(const TW_IDENTITY*) noexcept {
    return false;
}
inline bool IsWorkerSource(const SourceHandle*) noexcept {
    return false;
}
inline TW_UINT16 SelectAcrossManagers(const IdentityList&) noexcept {
    return TWRC_FAILURE;
}
inline void PutChosenFirst(IdentityList*) noexcept {}
inline TW_UINT16 OpenWorkerSource(const TW_IDENTITY*, SourceHandle**) noexcept {
    return TWRC_FAILURE;
}
inline void CloseWorkerSource(SourceHandle*) noexcept {}
inline TW_UINT16 SetWorkerCapability(SourceHandle*, TW_UINT32, const void*) noexcept {
    return TWRC_FAILURE;
}
inline unsigned char ShowWorkerSetup(SourceHandle*) noexcept {
    return 0;
}
inline int AcquireWithWorker(SourceHandle*, const char*, std::int32_t, std::int32_t,
                             std::int32_t) noexcept {
    return 0;
}
inline TW_UINT16 SetWorkerBlankSkip(SourceHandle*, std::int32_t) noexcept {
    return TWRC_FAILURE;
}
inline TW_UINT16 SetWorkerTransferMode(SourceHandle*, TW_UINT32) noexcept {
    return TWRC_FAILURE;
}

#endif

}  // namespace pagorin::bridge
