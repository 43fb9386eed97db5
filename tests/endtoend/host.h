// The end-to-end test host: a program that uses PagorinA.dll as a host
// application does, through Wine's own Source Manager and the virtual
// scanner, with the real image library beside it. Besides the host's own
// calls it can reach the scanner's custom capabilities (feeder, faults) the
// way the scanner's header documents for tests behind a host, click the
// scanner's dialog from another thread, and read back the files written.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pagorin.h"

namespace endtoend {

TW_UINT32 Fix(int whole, unsigned frac = 0);

// One call of the host's ImageSavedCallback or ImageFailedCallback, as it
// came.
struct SavedImage {
    TW_UINT32 userValue = 0;
    TW_UINT32 reserved = 0;  // the ScnFailureReason of a failure call
    TW_UINT32 imageNumber = 0;
    TW_INT32 pageIndex = 0;
    std::string fileName;  // UTF-8, as the library passed it
};

// What the host passes to ScnAcquire.
struct AcquireOptions {
    int saveMode = ScnSaveFromOne;
    int fileFormat = 0;  // by the extension
    int quality = 85;
};

// The connection, the open scanner and the callbacks' record. One per test:
// the constructor opens the Source Manager and sets the one function it
// registers for both callbacks, the destructor closes whatever is still open.
class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    TW_UINT16 ManagerResult() const { return managerResult_; }
    HWND Window() const { return window_; }
    TW_UINT32 UserValue() const { return reinterpret_cast<TW_UINT32>(this); }

    // ScnListSources, copied; the block is freed.
    std::vector<TW_IDENTITY> ListSources();
    // Opens the virtual scanner with ScnOpenSource; null when it did not open.
    SourceHandle* OpenScanner();
    SourceHandle* Scanner() const { return handle_; }
    void CloseScanner();

    // ScnAcquire on the open scanner. A watchdog posts WM_QUIT to this thread
    // when the call has not returned after `seconds`, so a loop that waits for
    // a notice that never comes ends; TimedOut() then tells.
    int Acquire(const std::string& path, const AcquireOptions& options = {}, DWORD seconds = 30);
    bool TimedOut() const { return timedOut_; }

    // Since the last Forget(): the saved images, the failed ones, and every
    // call of either kind in the order it came.
    const std::vector<SavedImage>& Saved() const { return saved_; }
    const std::vector<SavedImage>& Failed() const { return failed_; }
    const std::vector<SavedImage>& Told() const { return told_; }
    void Forget() {
        saved_.clear();
        failed_.clear();
        told_.clear();
    }

private:
    static void __cdecl OnImageSaved(TW_UINT32 userValue, TW_UINT32 reserved, TW_UINT32 imageNumber,
                                     TW_INT32 pageIndex, const char* fileName);

    static Host* current;

    HWND window_ = nullptr;
    TW_UINT16 managerResult_ = TWRC_FAILURE;
    SourceHandle* handle_ = nullptr;
    bool timedOut_ = false;
    std::vector<SavedImage> saved_;
    std::vector<SavedImage> failed_;
    std::vector<SavedImage> told_;
};

// The scanner's custom capabilities (virtual_scanner.h), reached through the
// Source Manager's DSM_Entry with the open source's identity as destination,
// as the scanner's header documents for tests behind a host. Works in state 4
// only, that is between the host's calls.
class ScannerControl {
public:
    explicit ScannerControl(const SourceHandle* handle);
    // MSG_SET with a one-value container; the return code.
    TW_UINT16 Set(TW_UINT16 capability, TW_UINT16 itemType, TW_UINT32 value);
    // MSG_GET: the current value of a one-value, range or enumeration answer;
    // false when the source refused.
    bool Get(TW_UINT16 capability, TW_UINT32* value);
    TW_UINT32 Current(TW_UINT16 capability);  // 0xFFFFFFFF when refused

    TW_UINT16 LoadSheets(int sheets);

private:
    DSMENTRYPROC entry_ = nullptr;
    TW_IDENTITY origin_ = {};
    TW_IDENTITY source_ = {};
};

// Acts on the scanner's dialog from a second thread while the calling thread
// sits in a library call that runs the message loop. The dialog is looked for
// among the windows of the thread that made the script; if it does not
// appear in time, WM_QUIT is posted to that thread so the call ends.
class DialogScript {
public:
    explicit DialogScript(std::function<void(HWND dialog)> actions, DWORD waitMilliseconds = 10000);
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Waits for the thread; true when the dialog was found and acted on.
    bool Finish();

    // Dialog helpers, safe from the script's thread.
    static void SetNumber(HWND dialog, int id, int value);
    static bool Select(HWND dialog, int id, const wchar_t* label);
    static void Check(HWND dialog, int id, bool checked);
    static void Click(HWND dialog, int id);
    static std::wstring Text(HWND dialog, int id);

private:
    static DWORD WINAPI Run(void* self);

    std::function<void(HWND)> actions_;
    DWORD wait_;
    DWORD ownerThread_;
    HANDLE thread_ = nullptr;
    bool acted_ = false;
};

// The scanner's dialog among the windows of `thread`, or null.
HWND FindScannerDialog(DWORD thread);

// A folder of its own for a test, made empty: files\<name> in the working
// directory, as a full path.
std::wstring FreshFolder(const std::wstring& name);
// A file that a setup step made with Debian's tools: files\fixtures\<name>.
std::wstring FixtureFile(const std::wstring& name);
// The bytes of a file; empty when it cannot be read.
std::string FileBytes(const std::wstring& path);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
bool FileExists(const std::wstring& path);
// Names of the files in a folder, sorted.
std::vector<std::wstring> FilesIn(const std::wstring& folder);

// A BMP file as the test reads it: both headers checked against the file's
// size, the colour table, and every pixel as RGB.
struct BmpImage {
    bool valid = false;
    std::string problem;
    std::uint32_t fileSize = 0;
    BITMAPINFOHEADER info = {};
    int width = 0, height = 0;
    std::vector<RGBQUAD> palette;
    std::vector<std::uint8_t> rgb;  // width * height * 3, top row first
};
BmpImage ReadBmp(const std::wstring& path);

// The page the scanner renders for these settings and this content, in the
// same form: what the file must hold.
struct ExpectedPage {
    int pixelType = TWPT_RGB;
    int dpi = 75;
    int paper = TWSS_A5;
    int pageNumber = 1;  // the sheet's place in the stack
    bool back = false;
    int imageNumber = 1;  // in the batch, from 1
};
BmpImage RenderExpected(const ExpectedPage& page);

// How much of an image differs from another of the same size: the share of
// bytes that are not equal (1 when the sizes differ).
double Difference(const BmpImage& a, const BmpImage& b);

// What the process holds that a page could leak: GDI bitmaps (counted by
// walking the handle table), blocks of the process heap (where global memory
// lives) at least `bigBlock` bytes large, and the library's own heap.
struct Holdings {
    int bitmaps = 0;
    int bigBlocks = 0;
    std::size_t libraryBlocks = 0;
    std::size_t libraryBytes = 0;
};
Holdings CurrentHoldings(const SourceHandle* handle, std::size_t bigBlock = 100000);

}  // namespace endtoend
