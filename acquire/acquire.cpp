#include "acquire/acquire.h"

#include <cstdarg>
#include <cwchar>

#include "bridge/bridge.h"
#include "manager/dsm_call.h"
#include "acquire/blank_skip.h"
#include "acquire/compressed_transfer.h"
#include "acquire/event_loop.h"
#include "manager/manager_state.h"
#include "source/host_transfer_count.h"
#include "acquire/transfer.h"
#include "source/source_extras.h"
#include "support/unique_handle.h"

namespace pagorin {
namespace {

// DG_CONTROL / DAT_CAPABILITY / MSG_SET with a one-value container of its
// own, freed right after the request. A container that cannot be made
// counts as a refusal, and nothing is sent.
TW_UINT16 SetOneValue(TW_IDENTITY* source, TW_UINT16 capability, TW_UINT16 itemType,
                      TW_UINT32 item) noexcept {
    const UniqueGlobal container(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(TW_ONEVALUE)));
    if (!container) return TWRC_FAILURE;
    {
        const GlobalLockGuard lock(container.get());
        if (!lock) return TWRC_FAILURE;
        auto* value = lock.as<TW_ONEVALUE>();
        value->ItemType = itemType;
        value->Item = item;
    }
    TW_CAPABILITY request{};
    request.Cap = capability;
    request.ConType = TWON_ONEVALUE;
    request.hContainer = container.get();
    return CallManager(source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
}

// On MSG_XFERREADY: the patterns are made only now, and live while the
// transfers run.
void TransferPendingImages(TransferJob& job, const char* path) noexcept {
    PathPatterns patterns;
    if (!SplitPath(path, &patterns)) {
        // Without a name for any image the source is told to drop the
        // pending ones, so that it can be disabled.
        TW_PENDINGXFERS pending{};
        CallManager(&job.source->identity, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
        return;
    }
    job.pattern = patterns.front.get();
    job.backPattern = patterns.back.get();
    RunTransfers(job);
    job.pattern = nullptr;
    job.backPattern = nullptr;
}

}  // namespace

bool SplitPath(const char* path, PathPatterns* patterns) noexcept {
    const int units = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (units <= 0) return false;
    HeapPtr<wchar_t> text = HeapAllocateArray<wchar_t>(static_cast<std::size_t>(units));
    if (!text || MultiByteToWideChar(CP_UTF8, 0, path, -1, text.get(), units) != units) {
        return false;
    }
    text.get()[units - 1] = L'\0';
    if (wchar_t* separator = std::wcschr(text.get(), L';')) {
        *separator = L'\0';
        const wchar_t* backText = separator + 1;
        const std::size_t backUnits = std::wcslen(backText) + 1;
        patterns->back = HeapAllocateArray<wchar_t>(backUnits);
        if (patterns->back) std::wmemcpy(patterns->back.get(), backText, backUnits);
    }
    patterns->front = std::move(text);
    return true;
}

}  // namespace pagorin

using namespace pagorin;

// Native transfers and the indicators asked for, the source enabled, and its
// notices awaited in the message loop; whatever ended the loop, the source is
// disabled again and stays open.
extern "C" int __cdecl ScnAcquire(SourceHandle* handle, const char* path, int optionCount, ...) {
    if (!handle || !path) return 0;
    va_list arguments;
    va_start(arguments, optionCount);
    const AcquireOptions options =
        ParseOptions(optionCount, [&arguments] { return va_arg(arguments, std::int32_t); });
    va_end(arguments);
    if (bridge::IsWorkerSource(handle)) {
        return bridge::AcquireWithWorker(handle, path, options.saveMode, options.fileFormat,
                                         options.quality);
    }

    TW_IDENTITY* source = &handle->identity;
    const std::int32_t transferMode = ExtrasOf(handle).transferMode;
    const TW_UINT16 mechanism =
        SetOneValue(source, ICAP_XFERMECH, TWTY_UINT16,
                    transferMode == ScnTransferNative ? TWSX_NATIVE : TWSX_MEMORY);
    // The strips are taken uncompressed unless the compressed mode asks for
    // the source's own compression; a source without the capability sends
    // them uncompressed anyway, and one that refuses the compression is
    // asked for none.
    if (transferMode != ScnTransferNative) {
        const TW_UINT16 compression = CompressionToAsk(handle, transferMode);
        if (SetOneValue(source, ICAP_COMPRESSION, TWTY_UINT16, compression) != TWRC_SUCCESS &&
            compression != TWCP_NONE) {
            SetOneValue(source, ICAP_COMPRESSION, TWTY_UINT16, TWCP_NONE);
        }
    }
    SetOneValue(source, CAP_INDICATORS, TWTY_BOOL, handle->showIndicators ? 1 : 0);
    if (mechanism != TWRC_SUCCESS) return 0;

    TW_USERINTERFACE userInterface{};
    userInterface.ShowUI = handle->showUI;
    userInterface.ModalUI = 0;
    userInterface.hParent = managerState.parentWindow;
    // DG_CONTROL / DAT_USERINTERFACE / MSG_ENABLEDS: anything but success,
    // TWRC_CHECKSTATUS included, leaves the source as it was.
    if (CallManager(source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface) !=
        TWRC_SUCCESS) {
        return 0;
    }

    TransferJob job;
    job.source = handle;
    job.saveMode = options.saveMode;
    job.fileFormat = options.fileFormat;
    job.quality = options.quality;
    job.imageCount = 0;
    job.hostCount = ExtrasOf(handle).hostCount;
    job.blankLevel = ExtrasOf(handle).blankLevel;
    job.transferMode = transferMode;
    RunEventLoop(source, [&job, path](TW_UINT16 notice) {
        switch (notice) {
        case MSG_XFERREADY: TransferPendingImages(job, path); return false;
        case MSG_CLOSEDSREQ:
        case MSG_CLOSEDSOK: return false;
        default: return true;
        }
    });
    DisableSource(source);
    return job.imageCount;
}

// The mode is the handle's own: each open source keeps its choice until it
// is set again or closed.
extern "C" TW_UINT16 WINAPI ScnSetTransferMode(SourceHandle* handle, TW_UINT32 mode) {
    if (!handle || mode > ScnTransferCompressed) return TWRC_FAILURE;
    // A source of the worker keeps the mode in the worker's handle, which
    // the worker's acquisitions read.
    if (bridge::IsWorkerSource(handle)) {
        const TW_UINT16 result = bridge::SetWorkerTransferMode(handle, mode);
        if (result != TWRC_SUCCESS) return result;
    }
    ExtrasOf(handle).transferMode = static_cast<std::int32_t>(mode);
    return TWRC_SUCCESS;
}
