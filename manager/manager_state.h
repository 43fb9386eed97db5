// The one process-wide connection record through which every part of the
// library reaches the TWAIN Source Manager.
#pragma once

#include "pagorin.h"

namespace pagorin {

struct ManagerState {
    HMODULE dsmModule = nullptr;      // the loaded TWAIN_32.DLL; null: no connection
    DSMENTRYPROC dsmEntry = nullptr;  // set and cleared together with dsmModule
    TW_IDENTITY appIdentity{};        // origin of every Source Manager call
    HWND parentWindow = nullptr;
    TW_UINT32 userValue = 0;
    ImageSavedCallback imageSavedCallback = nullptr;
    // Set only by ScnSetFailureCallback: opening or closing the connection
    // leaves it as the host set it.
    ImageFailedCallback imageFailedCallback = nullptr;
    char* manufacturer = nullptr;  // system ANSI code page, library heap
    char* productFamily = nullptr;
    char* productName = nullptr;
    TW_UINT16 versionMajor = 0;
    TW_UINT16 versionMinor = 0;
    TW_UINT16 language = 0;
    TW_UINT16 country = 0;
};

extern ManagerState managerState;

// Converts zero-terminated UTF-8 to a new zero-terminated string in the system
// ANSI code page, on the library's heap; null when memory is exhausted.
char* Utf8ToAnsi(const char* text) noexcept;

TW_UINT16 ConnectManager(HWND parentWindow) noexcept;

}  // namespace pagorin
