// The data source's one export. A TWAIN source is reached only through this
// entry point, which carries no context, so the source itself lives for as
// long as the module does.
#include "data_source.h"

#include <new>

extern "C" TW_UINT16 WINAPI DS_Entry(pTW_IDENTITY origin, TW_UINT32 group, TW_UINT16 dat,
                                     TW_UINT16 message, TW_MEMREF data) {
    static vscanner::DataSource source;
    try {
        return source.Entry(origin, group, dat, message, data);
    } catch (const std::bad_alloc&) {
        return source.FailForLackOfMemory();
    } catch (...) {
        return source.FailForLackOfMemory();
    }
}
