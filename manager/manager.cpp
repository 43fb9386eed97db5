// ScnOpenManager and ScnCloseManager: loading, opening, closing and unloading
// the TWAIN Source Manager.
#include <cstdio>
#include <cstring>

#include "bridge/bridge.h"
#include "manager/dsm_call.h"
#include "support/library_heap.h"
#include "manager/manager_state.h"
#include "support/unique_handle.h"

namespace pagorin {

ManagerState managerState;

bool ManagerConnected() noexcept {
    return managerState.dsmEntry != nullptr;
}

namespace {

constexpr std::size_t kIdentityStringBytes = sizeof(TW_STR32);  // 34: 33 bytes and a zero

void ReleaseIdentityStrings() noexcept {
    for (char** text :
         {&managerState.manufacturer, &managerState.productFamily, &managerState.productName}) {
        HeapRelease(*text);
        *text = nullptr;
    }
}

// Copies text into a 34-byte TWAIN string field. Longer text is shortened to
// the 33 bytes the field holds, never in the middle of a double-byte
// character of the ANSI code page.
void CopyIdentityString(char (&field)[kIdentityStringBytes], const char* text) noexcept {
    if (!text) return;
    std::size_t length = 0;
    while (text[length] != '\0') {
        const std::size_t width =
            IsDBCSLeadByte(static_cast<BYTE>(text[length])) && text[length + 1] != '\0' ? 2 : 1;
        if (length + width > kIdentityStringBytes - 1) break;
        length += width;
    }
    std::memcpy(field, text, length);
}

// DG_CONTROL / DAT_PARENT / MSG_CLOSEDSM, then the module is released
// whatever the Source Manager answered.
TW_UINT16 Disconnect() noexcept {
    const TW_UINT16 result = CallManager(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    UniqueModule module(managerState.dsmModule);
    managerState.dsmModule = nullptr;
    managerState.dsmEntry = nullptr;
    return result;
}

// Loads a module by its full path: the folder GetFolder names, then fileName
// (which starts with a backslash). Null when the path does not fit MAX_PATH.
UniqueModule LoadFromFolder(UINT(WINAPI* getFolder)(LPSTR, UINT), const char* fileName) noexcept {
    char path[MAX_PATH];
    const std::size_t nameBytes = std::strlen(fileName) + 1;
    const UINT folderLength = getFolder(path, MAX_PATH);
    if (folderLength == 0 || folderLength >= MAX_PATH || folderLength + nameBytes > MAX_PATH) {
        return UniqueModule();
    }
    std::memcpy(path + folderLength, fileName, nameBytes);
    return UniqueModule(LoadLibraryA(path));
}

// The Source Manager a process of this architecture can load. A 32-bit
// process loads TWAIN_32.DLL from the Windows folder. A 64-bit process has no
// such file on Windows: it loads the TWAIN 2 Source Manager, TWAINDSM.DLL in
// the system folder, and falls back to a 64-bit TWAIN_32.DLL, first in the
// Windows folder, then in the system folder, which is where Wine's 64-bit side
// keeps its own. A 32-bit TWAIN_32.DLL found on the way does not load into a
// 64-bit process, and the search goes on.
UniqueModule LoadSourceManager() noexcept {
#ifdef _WIN64
    if (UniqueModule module = LoadFromFolder(GetSystemDirectoryA, "\\TWAINDSM.DLL")) {
        return module;
    }
    if (UniqueModule module = LoadFromFolder(GetWindowsDirectoryA, "\\TWAIN_32.DLL")) {
        return module;
    }
    return LoadFromFolder(GetSystemDirectoryA, "\\TWAIN_32.DLL");
#else
    return LoadFromFolder(GetWindowsDirectoryA, "\\TWAIN_32.DLL");
#endif
}

// DSM_Entry: ordinal 1 of TWAIN_32.DLL. TWAINDSM.DLL is asked by name first,
// as the TWAIN 2 Source Manager documents it.
DSMENTRYPROC FindEntry(HMODULE module) noexcept {
    FARPROC entry = nullptr;
#ifdef _WIN64
    entry = GetProcAddress(module, "DSM_Entry");
#endif
    if (!entry) entry = GetProcAddress(module, MAKEINTRESOURCEA(1));
    return reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(entry));
}

}  // namespace

char* Utf8ToAnsi(const char* text) noexcept {
    const int wideUnits = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (wideUnits <= 0) return nullptr;
    HeapPtr<wchar_t> wide = HeapAllocateArray<wchar_t>(static_cast<std::size_t>(wideUnits));
    if (!wide) return nullptr;
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.get(), wideUnits);

    const int ansiBytes =
        WideCharToMultiByte(CP_ACP, 0, wide.get(), -1, nullptr, 0, nullptr, nullptr);
    if (ansiBytes <= 0) return nullptr;
    HeapPtr<char> ansi = HeapAllocateArray<char>(static_cast<std::size_t>(ansiBytes));
    if (!ansi) return nullptr;
    WideCharToMultiByte(CP_ACP, 0, wide.get(), -1, ansi.get(), ansiBytes, nullptr, nullptr);
    return ansi.release();
}

TW_UINT16 ConnectManager(HWND parentWindow) noexcept {
    UniqueModule module = LoadSourceManager();
    if (!module) return TWRC_FAILURE;
    const DSMENTRYPROC entry = FindEntry(module.get());
    if (!entry) return TWRC_FAILURE;
    managerState.dsmModule = module.release();
    managerState.dsmEntry = entry;

    TW_IDENTITY& identity = managerState.appIdentity;
    std::memset(&identity, 0, sizeof identity);
    identity.Id = 0;
    identity.Version.MajorNum = managerState.versionMajor;
    identity.Version.MinorNum = managerState.versionMinor;
    identity.Version.Language = managerState.language;
    identity.Version.Country = managerState.country;
    std::snprintf(identity.Version.Info, sizeof identity.Version.Info, "Version %u.%u",
                  static_cast<unsigned>(managerState.versionMajor),
                  static_cast<unsigned>(managerState.versionMinor));
    identity.ProtocolMajor = 2;
    identity.ProtocolMinor = 1;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyIdentityString(identity.Manufacturer, managerState.manufacturer);
    CopyIdentityString(identity.ProductFamily, managerState.productFamily);
    CopyIdentityString(identity.ProductName, managerState.productName);

    // The Source Manager reads the window handle through this address.
    HWND window = parentWindow;
    return CallManager(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window);
}

}  // namespace pagorin

using namespace pagorin;

extern "C" TW_UINT16 WINAPI ScnOpenManager(ImageSavedCallback imageSavedCallback,
                                           ULONG_PTR userValue, HWND parentWindow,
                                           const char* manufacturer, const char* productFamily,
                                           const char* productName, TW_UINT32 versionMajor,
                                           TW_UINT32 versionMinor, TW_UINT32 language,
                                           TW_UINT32 country) {
    if (managerState.dsmModule) Disconnect();
    ReleaseIdentityStrings();

    managerState.imageSavedCallback = imageSavedCallback;
    managerState.userValue = userValue;
    managerState.parentWindow = parentWindow;

    bool converted = true;
    const char* const texts[] = {manufacturer, productFamily, productName};
    char** const fields[] = {&managerState.manufacturer, &managerState.productFamily,
                             &managerState.productName};
    for (int i = 0; i < 3; ++i) {
        *fields[i] = Utf8ToAnsi(texts[i] ? texts[i] : "");
        converted = converted && *fields[i] != nullptr;
    }

    managerState.versionMajor = static_cast<TW_UINT16>(versionMajor);
    managerState.versionMinor = static_cast<TW_UINT16>(versionMinor);
    managerState.language = static_cast<TW_UINT16>(language);
    managerState.country = static_cast<TW_UINT16>(country);

    // Without memory for the identity strings the application would introduce
    // itself under a wrong name: refuse before anything is loaded.
    if (!converted) return TWRC_FAILURE;
    const TW_UINT16 result = ConnectManager(parentWindow);
    // The x64 library's worker for the 32-bit sources, when it is there.
    bridge::StartWorker(parentWindow, manufacturer, productFamily, productName, versionMajor,
                        versionMinor, language, country);
    // Without a 64-bit Source Manager the worker's is the connection.
    if (result != TWRC_SUCCESS && bridge::HasWorker()) return bridge::WorkerManagerResult();
    return result;
}

extern "C" TW_UINT16 WINAPI ScnCloseManager() {
    bridge::EndWorker();
    if (!managerState.dsmModule) return TWRC_SUCCESS;
    const TW_UINT16 result = Disconnect();
    ReleaseIdentityStrings();
    return result;
}
