/*
 * Resolves the Source Manager's DSM_Entry, either handed over through Use or looked up in an
 * already loaded twain_32.dll, and sends DG_CONTROL / DAT_NULL notices through it. Until Find
 * succeeds or Use is called, Notify does nothing and answers TWRC_FAILURE.
 */
#include "source_manager_link.h"

namespace vscanner {

bool SourceManagerLink::Find() {
    if (entry_) return true;
    if (HMODULE manager = GetModuleHandleW(L"twain_32.dll"))
        entry_ = reinterpret_cast<DSMENTRYPROC>(
            reinterpret_cast<void*>(GetProcAddress(manager, "DSM_Entry")));
    return entry_ != nullptr;
}

TW_UINT16 SourceManagerLink::Notify(const TW_IDENTITY& source, const TW_IDENTITY& application,
                                    TW_UINT16 message) const {
    if (!entry_) return TWRC_FAILURE;
    // The manager takes non-const records; hand it copies.
    TW_IDENTITY origin = source;
    TW_IDENTITY destination = application;
    return entry_(&origin, &destination, DG_CONTROL, DAT_NULL, message,
                  nullptr);  // DG_CONTROL / DAT_NULL / message
}

TW_UINT16 SourceManagerLink::NotifyClosedOk(const TW_IDENTITY& source,
                                            const TW_IDENTITY& application) const {
    const TW_UINT16 result = Notify(source, application, MSG_CLOSEDSOK);
    // When the manager refuses MSG_CLOSEDSOK, the close is asked again as MSG_CLOSEDSREQ, and the
    // second answer is the one returned.
    return result == TWRC_SUCCESS ? result : Notify(source, application, MSG_CLOSEDSREQ);
}

}  // namespace vscanner
