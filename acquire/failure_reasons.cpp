// ScnSetFailureCallback and ScnFailureText, and the reasons behind them.
#include "acquire/failure_reasons.h"

#include "imvara.h"
#include "manager/manager_state.h"

namespace pagorin {

TW_UINT32 FailureReasonOf(int libraryResult) noexcept {
    switch (libraryResult) {
    case ImvOk: return 0;
    // The library refused the bitmap or the image made of it: every other
    // argument of ours is in range, so a refused argument is the image.
    case ImvErrorBadArgument:
    case ImvErrorBadBitmap: return ScnFailBadImage;
    case ImvErrorNoMemory: return ScnFailNoMemory;
    case ImvErrorCannotOpen: return ScnFailCannotOpen;
    case ImvErrorUnreadable:
    case ImvErrorEncrypted:
    case ImvErrorTooLarge: return ScnFailCannotExtend;
    default: return ScnFailWriteFailed;
    }
}

const char* FailureText(TW_UINT32 reason) noexcept {
    switch (reason) {
    case ScnFailTransfer: return "The scanner could not transfer the image.";
    case ScnFailCancelled: return "The transfer of the image was cancelled.";
    case ScnFailBadImage: return "The image from the scanner cannot be used.";
    case ScnFailNoName: return "No file name could be made for the image.";
    case ScnFailCannotOpen: return "The file or its folder cannot be opened or created.";
    case ScnFailCannotExtend: return "The existing file cannot be extended.";
    case ScnFailWriteFailed: return "Writing the file failed; the old file is unchanged.";
    case ScnFailNoMemory: return "There is not enough memory.";
    case ScnSkippedBlank: return "The page was skipped as blank by request.";
    default: return nullptr;
    }
}

}  // namespace pagorin

using namespace pagorin;

extern "C" void WINAPI ScnSetFailureCallback(ImageFailedCallback callback) {
    managerState.imageFailedCallback = callback;
}

extern "C" const char* WINAPI ScnFailureText(TW_UINT32 reason) {
    return FailureText(reason);
}
