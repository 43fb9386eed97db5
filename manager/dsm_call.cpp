#include "manager/dsm_call.h"

#include "manager/manager_state.h"

namespace pagorin {

TW_UINT16 CallManager(TW_IDENTITY* destination, TW_UINT32 dataGroup, TW_UINT16 dataType,
                      TW_UINT16 message, TW_MEMREF data) noexcept {
    // A host that calls without a connection gets a failure, not a jump
    // through a null entry point.
    if (!managerState.dsmEntry) return TWRC_FAILURE;
    return managerState.dsmEntry(&managerState.appIdentity, destination, dataGroup, dataType,
                                 message, data);
}

TW_UINT16 ReadConditionCode(TW_IDENTITY* source) noexcept {
    // Filled with TWCC_BUMMER first: a status request that fails and writes
    // nothing reports a general failure rather than success.
    TW_STATUS status{};
    status.ConditionCode = TWCC_BUMMER;
    CallManager(source, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

TW_UINT16 DisableSource(TW_IDENTITY* source) noexcept {
    TW_USERINTERFACE userInterface{};
    userInterface.ShowUI = 0x00FF;
    userInterface.ModalUI = 0;
    userInterface.hParent = managerState.parentWindow;
    return CallManager(source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface);
}

}  // namespace pagorin
