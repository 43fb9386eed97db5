// One session with the virtual scanner, written down as text: what a host
// reads from the handle, what each set answers, and every callback of a
// duplex batch into a PDF, a TIFF and JPEG files, and of a batch whose
// pages cannot be saved. The x64 tests run it through the worker; the x86
// reference program (bridge_reference.cpp) runs it with the x86 library
// straight on the same source. Both texts, and the files both write, must
// be the same. Header-only: it is compiled into a program of each
// architecture.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pagorin.h"

namespace pagorin::test {

// The handle as the host reads it: the 161 bytes before the slots with the
// identity's Id left out (each Source Manager gives its own), then each
// slot's bytes, with an array or enumeration copy's content in place of its
// address.
inline std::string Snapshot(const SourceHandle* handle) {
    const auto* bytes = reinterpret_cast<const char*>(handle);
    std::string text = std::string(bytes, 1) +
                       std::string(bytes + 1 + sizeof(TW_UINT32), sizeof(TW_IDENTITY) - 4) +
                       std::string(bytes + 157, 4);
    const CapSlot* slots = &handle->autoFeed;
    for (int i = 0; i < 17; ++i) {
        const CapSlot& slot = slots[i];
        text += std::string(reinterpret_cast<const char*>(&slot), 2);
        if ((slot.conType == TWON_ARRAY || slot.conType == TWON_ENUMERATION) && slot.container) {
            const auto* copy = static_cast<const unsigned char*>(slot.container);
            TW_UINT32 count;
            std::memcpy(&count, copy + 2, 4);
            const std::size_t header = slot.conType == TWON_ARRAY ? 6 : 14;
            TW_UINT16 itemType;
            std::memcpy(&itemType, copy, 2);
            // Every list of the virtual scanner holds 16-bit or fixed-point items.
            const std::size_t width = itemType == TWTY_FIX32 ? 4 : 2;
            text += "[" + std::string(reinterpret_cast<const char*>(copy), header + width * count) +
                    "]";
        } else {
            text += std::string(reinterpret_cast<const char*>(&slot) + 2, 22);
        }
    }
    return text;
}

inline std::string Hex(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

// The six set-value cases: allowed, allowed, allowed, a value outside the
// enumeration (never sent), one the source refuses, and FALSE where the
// source takes only TRUE.
struct SetCase {
    TW_UINT32 capability;
    TW_UINT32 value;
};
constexpr SetCase kSetCases[] = {
    {ICAP_XRESOLUTION, 300}, {ICAP_PIXELTYPE, TWPT_GRAY},   {CAP_DUPLEXENABLED, 1},
    {ICAP_XRESOLUTION, 123}, {ICAP_SUPPORTEDSIZES, 0x7777}, {CAP_FEEDERENABLED, 0},
};

// The batches: a pattern, the save mode, the pixel type and the quality.
struct ScriptBatch {
    const char* path;
    int saveMode;
    TW_UINT16 pixelType;
    int quality;
};
constexpr ScriptBatch kScriptBatches[] = {
    {"batch.pdf", ScnSaveMultiPage, TWPT_RGB, 85},
    {"batch.tif", ScnSaveMultiPage, TWPT_GRAY, 85},
    {"front###.jpg;back###.jpg", ScnSaveFromOne, TWPT_RGB, 70},
    // The folder does not exist: every page is reported not saved.
    {"missing\\page##.png", ScnSaveFromOne, TWPT_GRAY, 85},
};

// Every callback of the session, as lines.
inline std::string& ScriptLog() {
    static std::string log;
    return log;
}

inline void __cdecl ScriptRecord(ULONG_PTR, TW_UINT32 reason, TW_UINT32 imageNumber,
                                 TW_INT32 pageIndex, const char* fileName) {
    char line[400];
    std::snprintf(line, sizeof line, "image %u reason %u page %d file %s\n",
                  static_cast<unsigned>(imageNumber), static_cast<unsigned>(reason),
                  static_cast<int>(pageIndex), fileName ? fileName : "(null)");
    ScriptLog() += line;
}

// Runs the session with the source named by `identity`, in the current
// folder, on a connection opened with ScriptRecord for both callbacks. Each
// batch opens the source anew, with a fresh feeder of three sheets.
inline std::string RunScript(const TW_IDENTITY& identity) {
    ScriptLog().clear();
    char line[160];
    SourceHandle* handle = nullptr;
    TW_UINT16 result = ScnOpenSource(&identity, &handle);
    std::snprintf(line, sizeof line, "open %u\n", result);
    ScriptLog() += line;
    if (result != TWRC_SUCCESS) return ScriptLog();
    ScriptLog() += "snapshot " + Hex(Snapshot(handle)) + "\n";
    for (const SetCase& c : kSetCases) {
        const TW_UINT32 value = c.value;
        result = ScnSetCapability(handle, c.capability, &value);
        std::snprintf(line, sizeof line, "set %#x %u: %u\n", static_cast<unsigned>(c.capability),
                      static_cast<unsigned>(c.value), result);
        ScriptLog() += line;
        ScriptLog() += "snapshot " + Hex(Snapshot(handle)) + "\n";
    }
    ScnCloseSource(handle);

    for (const ScriptBatch& batch : kScriptBatches) {
        handle = nullptr;
        result = ScnOpenSource(&identity, &handle);
        const TW_UINT16 on = 1;
        const TW_UINT16 pixelType = batch.pixelType;
        std::snprintf(line, sizeof line, "batch %s: open %u duplex %u pixel type %u\n", batch.path,
                      result, handle ? ScnSetCapability(handle, CAP_DUPLEXENABLED, &on) : 0,
                      handle ? ScnSetCapability(handle, ICAP_PIXELTYPE, &pixelType) : 0);
        ScriptLog() += line;
        if (!handle) continue;
        handle->showUI = 0;
        const int count = ScnAcquire(handle, batch.path, 2, ScnOptSaveMode, batch.saveMode,
                                     ScnOptQuality, batch.quality);
        std::snprintf(line, sizeof line, "count %d\n", count);
        ScriptLog() += line;
        ScnCloseSource(handle);
    }
    return ScriptLog();
}

// The files a session writes, in the order it writes them.
constexpr const wchar_t* kScriptFiles[] = {L"batch.pdf",    L"batch.tif",    L"front001.jpg",
                                           L"back001.jpg",  L"front002.jpg", L"back002.jpg",
                                           L"front003.jpg", L"back003.jpg"};

}  // namespace pagorin::test
