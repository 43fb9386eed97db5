// The message loop that runs while a source is enabled, shared by the
// settings-only dialog and the acquisition.
#pragma once

#include "pagorin.h"

#include "manager/dsm_call.h"

namespace pagorin {

// Takes every message of the calling thread and offers it to the source
// (DG_CONTROL / DAT_EVENT / MSG_PROCESSEVENT). onNotice receives the notice the
// source wrote into TWMessage for each message and answers whether the loop
// goes on. Messages the source did not claim as its own are dispatched, the
// one that ended the loop included. WM_QUIT ends the loop and is consumed.
// While the queue is empty the thread sleeps in WaitMessage.
template <typename OnNotice>
void RunEventLoop(TW_IDENTITY* source, OnNotice&& onNotice) {
    bool goOn = true;
    do {
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        if (!GetMessageW(&message, nullptr, 0, 0)) break;

        TW_EVENT event{};
        event.pEvent = &message;
        event.TWMessage = MSG_NULL;
        const TW_UINT16 result =
            CallManager(source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
        goOn = onNotice(event.TWMessage);
        if (result != TWRC_DSEVENT) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    } while (goOn);
}

}  // namespace pagorin
