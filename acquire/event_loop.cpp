/*
 * Asks the manager to disable a source, passing the parent window kept in the shared manager
 * state.
 */
#include "event_loop.h"

#include "manager_state.h"

namespace pagorin {

TW_UINT16 DisableSource(TW_IDENTITY* source) noexcept {
    TW_USERINTERFACE userInterface{};
    userInterface.ShowUI = 0x00FF;
    userInterface.ModalUI = 0;
    userInterface.hParent = managerState.parentWindow;
    return CallManager(source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface);
}

}  // namespace pagorin
