// The way back to the Source Manager: a source tells the application that
// images are ready or that it wants to be closed by sending
// DG_CONTROL / DAT_NULL / MSG_XFERREADY (MSG_CLOSEDSREQ, MSG_CLOSEDSOK) to the
// Source Manager, with its own identity as origin and the application's as
// destination. The manager then posts a message that the application's event
// loop hands back through MSG_PROCESSEVENT.
#pragma once

#include "pagorin_twain.h"

namespace vscanner {

class SourceManagerLink {
public:
    // The entry point handed over with DAT_ENTRYPOINT.
    void Use(DSMENTRYPROC entry) { entry_ = entry; }

    // Finds DSM_Entry in the Source Manager that loaded this source, unless
    // it was handed over. False when there is none.
    bool Find();

    TW_UINT16 Notify(const TW_IDENTITY& source, const TW_IDENTITY& application,
                     TW_UINT16 message) const;

    // MSG_CLOSEDSOK, or MSG_CLOSEDSREQ where the manager refuses the former
    // (Wine's takes only MSG_XFERREADY, MSG_CLOSEDSREQ and MSG_DEVICEEVENT).
    TW_UINT16 NotifyClosedOk(const TW_IDENTITY& source, const TW_IDENTITY& application) const;

private:
    DSMENTRYPROC entry_ = nullptr;
};

}  // namespace vscanner
