// ScnShowSetup: the source's own settings dialog, without scanning.
#include "bridge/bridge.h"
#include "manager/dsm_call.h"
#include "acquire/event_loop.h"
#include "manager/manager_state.h"
#include "source/source_handle.h"

using namespace pagorin;

extern "C" unsigned char WINAPI ScnShowSetup(SourceHandle* handle) {
    if (bridge::IsWorkerSource(handle)) return bridge::ShowWorkerSetup(handle);
    if (!handle || !ManagerConnected()) return 0;
    if (handle->setupBlocked == 1) return 0;
    // A source without a settings-only mode shows nothing; that is no error.
    if (handle->uiOnlySupported == 0) return 1;

    TW_IDENTITY* const source = IdentityOf(handle);
    TW_USERINTERFACE userInterface{};
    userInterface.ShowUI = 1;
    userInterface.ModalUI = 0;
    userInterface.hParent = managerState.parentWindow;
    // DG_CONTROL / DAT_USERINTERFACE / MSG_ENABLEDSUIONLY
    if (CallManager(source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &userInterface) !=
        TWRC_SUCCESS) {
        return 0;
    }

    // Accepted or cancelled, the dialog is over; a transfer-ready notice
    // starts nothing here.
    RunEventLoop(source, [](TW_UINT16 notice) {
        return notice != MSG_CLOSEDSOK && notice != MSG_CLOSEDSREQ;
    });
    DisableSource(source);
    RefreshCapabilities(handle);
    return 1;
}
