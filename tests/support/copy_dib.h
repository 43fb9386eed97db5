// The image-library double's answer to a bitmap import, shared by the double
// (testdoubles/imvara) and the tests that script it: a copy of the DIB's
// bytes in a new global block.
#pragma once

#include <windows.h>

#include <cstring>

#include "imvara.h"

namespace pagorin::test {

inline int CopyDib(HGLOBAL dib, HGLOBAL* imageOut) {
    const SIZE_T size = GlobalSize(dib);
    const void* source = GlobalLock(dib);
    if (!source || !imageOut) return ImvErrorBadBitmap;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (void* target = copy ? GlobalLock(copy) : nullptr) {
        std::memcpy(target, source, size);
        GlobalUnlock(copy);
    }
    GlobalUnlock(dib);
    *imageOut = copy;
    return copy ? ImvOk : ImvErrorNoMemory;
}

}  // namespace pagorin::test
