// The data source's one export. A TWAIN source is reached only through this
// entry point, which carries no context, so the source itself lives for as
// long as the process: it is never destroyed, because a window destroyed
// while the process is ending would call into a user interface that is
// already going away.
#include "data_source.h"

extern "C" TW_UINT16 WINAPI DS_Entry(pTW_IDENTITY origin, TW_UINT32 group, TW_UINT16 dat,
                                     TW_UINT16 message, TW_MEMREF data) {
    static vscanner::DataSource& source = *new vscanner::DataSource;
    try {
        return source.Entry(origin, group, dat, message, data);
    } catch (...) {  // nothing unwinds into the Source Manager
        return source.FailForLackOfMemory();
    }
}
