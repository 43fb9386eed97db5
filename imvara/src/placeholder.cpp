// Placeholder exports until the codecs land.
#define IMVARA_BUILDING_DLL
#include "imvara.h"

// Succeeds only when reserved is zero and the caller asks for exactly this interface version; any
// other pair is an unknown interface.
extern "C" int WINAPI ImvStartup(int reserved, int interfaceVersion) {
    return reserved == 0 && interfaceVersion == IMVARA_INTERFACE_VERSION ? ImvOk
                                                                         : ImvErrorUnknownInterface;
}
extern "C" int WINAPI ImvShutdown() { return ImvOk; }
// Each of these answers its fixed error, whatever it is given.
extern "C" int WINAPI ImvInspectFile(const wchar_t*, ImvFileInfo*) { return ImvErrorUnreadable; }
extern "C" int __cdecl ImvWriteFile(const wchar_t*, HGLOBAL, int, ...) { return ImvErrorWriteFailed; }
extern "C" int WINAPI ImvImportDib(HGLOBAL, HGLOBAL*) { return ImvErrorBadBitmap; }
